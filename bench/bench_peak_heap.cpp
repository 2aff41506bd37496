// The most heap the library holds at once while it converts each benchmark
// document, JSON to blob and blob to JSON, against the size of what it makes.
//
// A counting allocator (malloc_count.c) replaces the C library's for the
// whole program; a realloc counts its new block in place of the old. Each
// call starts from the bytes in use before it, so the caller's text (and,
// for blob to JSON, the blob read) is not counted:
//   blob_put_json        into an empty blob, against the final capacity
//   blob_put_json_ex     the same with an error record
//   blob_init_from_json  against the new blob's capacity
//   blob_put_json_from_file  less the file's text, against the capacity
//                        (only the documents within its 1000000-byte limit)
//   blob_field_to_json   the compact text, against its length
// Sizes are the allocator's usable block sizes. Prints one table; takes no
// arguments. (Built without the counting allocator under the sanitizers,
// where it prints zeros.)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

#include "corpus.h"
#include "malloc_count.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace {

struct Peak {
    size_t bytes;  // heap held above the start, at most
    size_t size;   // what the call made: the blob's capacity or the text's length
};

void row(const char *doc, const char *call, Peak p)
{
    std::printf("%-14s %-26s %10zu %10zu %6.2f\n", doc, call, p.bytes, p.size,
                p.size ? static_cast<double>(p.bytes) / static_cast<double>(p.size) : 0.0);
}

size_t start()
{
    malloc_count_reset_peak();
    return malloc_count_current();
}

void fail(const char *call, const std::string &doc)
{
    std::fprintf(stderr, "%s failed on %s\n", call, doc.c_str());
    std::exit(1);
}

// blob_init's buffer is the caller's, made before the call: the blob is
// initialised first and the measure starts after it.
Peak put_json(const std::string &text, bool ex, blob *out)
{
    blob_init(out, nullptr, 0);
    const size_t base = start();
    blob_json_error err;
    const int ok =
        ex ? blob_put_json_ex(out, text.c_str(), &err) : blob_put_json(out, text.c_str());
    if (!ok)
        fail(ex ? "blob_put_json_ex" : "blob_put_json", "a document");
    return {malloc_count_peak() - base, out->capacity};
}

Peak init_from_json(const std::string &text)
{
    blob b;
    const size_t base = start();
    if (!blob_init_from_json(&b, text.c_str()))
        fail("blob_init_from_json", "a document");
    const Peak p{malloc_count_peak() - base, b.capacity};
    blob_free(&b);
    return p;
}

// The file variant reads the whole file into one block of its length and a
// NUL; that block is subtracted as the caller's text would be.
Peak put_json_from_file(const std::string &path, size_t fileBytes)
{
    blob b;
    blob_init(&b, nullptr, 0);
    const size_t base = start();
    if (!blob_put_json_from_file(&b, path.c_str()))
        fail("blob_put_json_from_file", path);
    const size_t peak = malloc_count_peak() - base;
    void *probe = std::malloc(fileBytes + 1);
    const size_t textBlock = malloc_usable_size(probe);
    std::free(probe);
    const Peak p{peak > textBlock ? peak - textBlock : 0, b.capacity};
    blob_free(&b);
    return p;
}

Peak to_json(const blob &b)
{
    const size_t base = start();
    char *text = blob_field_to_json(blob_field_first_child(b.buf));
    if (!text)
        fail("blob_field_to_json", "a document");
    const Peak p{malloc_count_peak() - base, std::strlen(text)};
    std::free(text);
    return p;
}

}  // namespace

int main()
{
    std::printf("%-14s %-26s %10s %10s %6s\n", "document", "call", "peak", "size", "ratio");
    for (const bench::Document &doc : bench::corpus()) {
        const char *name = doc.name.c_str();
        blob b;
        row(name, "blob_put_json", put_json(doc.text, false, &b));
        blob_free(&b);
        row(name, "blob_put_json_ex", put_json(doc.text, true, &b));
        row(name, "blob_init_from_json", init_from_json(doc.text));
        // The file variant reads files of at most 1000000 bytes.
        if (doc.text.size() <= 1000000)
            row(name, "blob_put_json_from_file",
                put_json_from_file(std::string(VORMAK_BENCH_DATA_DIR) + "/" + doc.name + ".json",
                                   doc.text.size()));
        row(name, "blob_field_to_json", to_json(b));
        blob_free(&b);
    }
    return 0;
}
