// Sizes and peak heap memory of each conversion, the library beside its peers.
//
// Each benchmark runs its conversion once and reports counters:
//   input_bytes   the JSON text (or, for the writers, the document it came from)
//   output_bytes  what the conversion produced: the blob's used bytes, the
//                 msgpack bytes, or the JSON text written
//   peak_bytes    the most heap bytes held at once during the conversion,
//                 its result included (usable block sizes, bench/malloc_count.c)
//   capacity      for blobs: the bytes allocated for the buffer
// Names read memory/<conversion>/<library>/<document>.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "corpus.h"
#include "library.h"
#include "malloc_count.h"
#include "peers.h"

#ifdef VORMAK_HAVE_JSONC
#include <json.h>
#endif
#ifdef VORMAK_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using bench::Document;
using bench::have;

struct Result {
    double output = 0;
    double capacity = 0;
    const char *error = nullptr;
    double peak = 0;  // when set: measured by the conversion itself
};

// Runs fn once, measuring the peak of heap bytes above those in use before.
void measure(benchmark::State &state, const Document *doc, const std::function<Result()> &fn)
{
    Result r;
    size_t peak = 0;
    for (auto _ : state) {
        size_t base = malloc_count_current();
        malloc_count_reset_peak();
        r = fn();
        peak = malloc_count_peak() - base;
    }
    if (r.error) {
        state.SkipWithError(r.error);
        return;
    }
    state.counters["input_bytes"] = static_cast<double>(doc->text.size());
    state.counters["output_bytes"] = r.output;
    state.counters["peak_bytes"] = r.peak > 0 ? r.peak : static_cast<double>(peak);
    if (r.capacity > 0)
        state.counters["capacity"] = r.capacity;
}

Result missing()
{
    return {0, 0, "missing: not built yet"};
}

// ---- JSON text to binary tree ----------------------------------------------

Result tree_vormak(const Document *doc)
{
    if (!have(blob_init, blob_free, blob_put_json, blob_field_raw_len))
        return missing();
    struct blob b;
    blob_init(&b, nullptr, 0);
    int ok = blob_put_json(&b, doc->text.c_str());
    Result r{static_cast<double>(blob_field_raw_len(b.buf)), static_cast<double>(b.capacity),
             ok == 1 ? nullptr : "blob_put_json returned 0"};
    blob_free(&b);
    return r;
}

#if defined(VORMAK_HAVE_RAPIDJSON) && defined(VORMAK_HAVE_MSGPACK)
Result tree_msgpack(const Document *doc)
{
    msgpack_sbuffer sbuf;
    msgpack_sbuffer_init(&sbuf);
    bool ok = bench::msgpack_from_json(&sbuf, doc->text);
    Result r{static_cast<double>(sbuf.size), static_cast<double>(sbuf.alloc),
             ok ? nullptr : "parse error"};
    msgpack_sbuffer_destroy(&sbuf);
    return r;
}
#endif

#ifdef VORMAK_HAVE_RAPIDJSON
Result tree_rapidjson_dom(const Document *doc)
{
    rapidjson::Document d;
    d.Parse(doc->text.c_str());
    return {static_cast<double>(d.GetAllocator().Size()), 0,
            d.HasParseError() ? "parse error" : nullptr};
}
#endif

#ifdef VORMAK_HAVE_JSONC
Result tree_jsonc(const Document *doc)
{
    json_object *o = json_tokener_parse(doc->text.c_str());
    json_object_put(o);
    return {0, 0, o ? nullptr : "parse error"};
}
#endif

#ifdef VORMAK_HAVE_SIMDJSON
Result tree_simdjson(const Document *doc)
{
    simdjson::padded_string text(doc->text);
    simdjson::dom::parser parser;
    simdjson::dom::element e;
    bool ok = parser.parse(text).get(e) == simdjson::SUCCESS;
    return {0, 0, ok ? nullptr : "parse error"};
}
#endif

// ---- Binary tree to JSON text ----------------------------------------------

struct PreparedBlob {
    struct blob b {};
    bool ok = false;
    explicit PreparedBlob(const Document *doc) { ok = bench::build_blob(&b, doc->text); }
    ~PreparedBlob()
    {
        if (ok)
            blob_free(&b);
    }
};

Result json_vormak(const PreparedBlob *pb)
{
    if (!have(blob_field_to_json, blob_field_first_child) || !pb->ok)
        return missing();
    char *s = blob_field_to_json(blob_field_first_child(pb->b.buf));
    if (!s)
        return {0, 0, "blob_field_to_json returned null"};
    Result r{static_cast<double>(std::strlen(s)), 0, nullptr};
    std::free(s);
    return r;
}

#ifdef VORMAK_HAVE_RAPIDJSON
Result json_rapidjson(const rapidjson::Document *d)
{
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    d->Accept(w);
    return {static_cast<double>(sb.GetSize()), 0, nullptr};
}

Result encode_vormak(const bench::Tree *tree)
{
    if (!have(JSON_EncodeObject))
        return missing();
    JsonEncoder e = bench::tree_encoder();
    char *s = JSON_EncodeObject(const_cast<bench::Node *>(&tree->root()), &e, nullptr, 0);
    if (!s)
        return {0, 0, e.errorMessage ? e.errorMessage : "encoder failed"};
    Result r{static_cast<double>(std::strlen(s)), 0, nullptr};
    if (e.outOnHeap)
        std::free(s);
    return r;
}

Result encode_rapidjson(const bench::Tree *tree)
{
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    bench::write_tree(tree->root(), w);
    return {static_cast<double>(sb.GetSize()), 0, nullptr};
}
#endif

#ifdef VORMAK_HAVE_JSONC
// json-c keeps the text in the object; a fresh parse makes the first write
// count its buffer.
Result json_jsonc(const Document *doc)
{
    json_object *o = json_tokener_parse(doc->text.c_str());
    size_t base = malloc_count_current();
    malloc_count_reset_peak();
    size_t n = 0;
    json_object_to_json_string_length(o, JSON_C_TO_STRING_PLAIN, &n);
    size_t used = malloc_count_peak() - base;
    json_object_put(o);
    return {static_cast<double>(n), 0, nullptr, static_cast<double>(used)};
}
#endif

// What the writers start from, one set per document, parsed with full
// precision so that every writer writes the document's exact values.
struct Sources {
    PreparedBlob blob;
#ifdef VORMAK_HAVE_RAPIDJSON
    rapidjson::Document dom;
    bench::Tree tree;
#endif
    explicit Sources(const Document *doc) : blob(doc)
    {
#ifdef VORMAK_HAVE_RAPIDJSON
        dom.Parse<rapidjson::kParseFullPrecisionFlag>(doc->text.c_str());
        bench::tree_from_json(doc->text, tree);
#endif
    }
};

std::vector<std::unique_ptr<Sources>> &sources()
{
    static std::vector<std::unique_ptr<Sources>> all;
    return all;
}

void add(const std::string &name, const Document *doc, std::function<Result()> fn)
{
    benchmark::RegisterBenchmark(name.c_str(), [doc, fn](benchmark::State &s) {
        measure(s, doc, fn);
    })->Iterations(1);
}

void register_all()
{
    for (const Document &doc : bench::corpus()) {
        const Document *d = &doc;
        const std::string f = "/" + doc.name;
        add("memory/to_tree/vormak" + f, d, [d] { return tree_vormak(d); });
#if defined(VORMAK_HAVE_RAPIDJSON) && defined(VORMAK_HAVE_MSGPACK)
        add("memory/to_tree/rapidjson_sax_msgpack" + f, d, [d] { return tree_msgpack(d); });
#endif
#ifdef VORMAK_HAVE_RAPIDJSON
        add("memory/to_tree/rapidjson_dom" + f, d, [d] { return tree_rapidjson_dom(d); });
#endif
#ifdef VORMAK_HAVE_JSONC
        add("memory/to_tree/jsonc" + f, d, [d] { return tree_jsonc(d); });
#endif
#ifdef VORMAK_HAVE_SIMDJSON
        add("memory/to_tree/simdjson_dom" + f, d, [d] { return tree_simdjson(d); });
#endif
        // The sources of the writers are built once, outside the measurement,
        // and kept until the program ends.
        Sources &src = *sources().emplace_back(std::make_unique<Sources>(d));
        add("memory/to_json/vormak" + f, d, [&src] { return json_vormak(&src.blob); });
#ifdef VORMAK_HAVE_RAPIDJSON
        add("memory/to_json/rapidjson_writer" + f, d, [&src] { return json_rapidjson(&src.dom); });
#endif
#ifdef VORMAK_HAVE_JSONC
        add("memory/to_json/jsonc" + f, d, [d] { return json_jsonc(d); });
#endif
#ifdef VORMAK_HAVE_RAPIDJSON
        add("memory/encode/vormak" + f, d, [&src] { return encode_vormak(&src.tree); });
        add("memory/encode/rapidjson_writer" + f, d,
            [&src] { return encode_rapidjson(&src.tree); });
#endif
    }
}

}  // namespace

int main(int argc, char **argv)
{
    register_all();
    return bench::run_benchmarks(argc, argv);
}
