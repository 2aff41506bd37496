#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text_place.h"

namespace tool {
namespace {

static_assert(kMaxTextSize < UINT32_MAX, "input sizes are handed to blob_field_check");

constexpr const char *kStdinName = "<stdin>";
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
/* Bytes kept after the data: the NUL that ends a JSON text, and enough zero
   bytes that even a 4-byte image is followed by the 8 bytes blob_dump shows. */
constexpr std::size_t kTail = 8;

void report(const char *name, const char *what, const char *detail)
{
    std::fprintf(stderr, "vormak: %s: %s%s%s\n", name, what, detail ? ": " : "",
                 detail ? detail : "");
}

/* Doubles the buffer, up to what `limit` bytes of data and the tail need. */
bool grow(Input *in, std::size_t *capacity, std::size_t limit)
{
    const std::size_t most = limit + 1 + kTail;
    const std::size_t want = std::min(*capacity ? *capacity * 2 : kFirstBlock, most);
    void *p = std::realloc(in->data.get(), want);
    if (!p)
        return false;
    in->data.release();
    in->data.reset(static_cast<char *>(p));
    *capacity = want;
    return true;
}

/* Reads the stream to its end; one byte more than `limit` tells it is too large. */
bool read_stream(std::FILE *f, std::size_t limit, Input *in)
{
    std::size_t capacity = 0;
    for (;;) {
        if (capacity - in->size <= kTail && !grow(in, &capacity, limit)) {
            report(in->name, "out of memory", nullptr);
            return false;
        }
        const std::size_t room = capacity - kTail - in->size;
        const std::size_t n = std::fread(in->data.get() + in->size, 1, room, f);
        in->size += n;
        if (in->size > limit) {
            std::fprintf(stderr, "vormak: %s: input larger than %zu bytes\n", in->name, limit);
            return false;
        }
        if (n < room)
            break;
    }
    if (std::ferror(f)) {
        report(in->name, "cannot read", std::strerror(errno));
        return false;
    }
    std::memset(in->data.get() + in->size, 0, capacity - in->size);
    return true;
}

/* ---- Blob images --------------------------------------------------------- */

/* Why `in` is no valid blob image, written into `why`; false when it is one. */
bool image_fault(const Input &in, char *why, std::size_t n)
{
    const auto *root = reinterpret_cast<const blob_field *>(in.data.get());
    const auto size = static_cast<uint32_t>(in.size);
    if (size < 4) {
        std::snprintf(why, n, "%u bytes, fewer than a field header", size);
        return true;
    }
    const bool sound = blob_field_check(root, size);
    /* Past the check, or for the one header word the check found in bounds,
       reading the header is safe. */
    if (blob_field_type(root) != BLOB_FIELD_ARRAY) {
        std::snprintf(why, n, "the root field is not an array (type code %d)",
                      blob_field_type(root));
        return true;
    }
    const uint32_t covered = blob_field_raw_pad_len(root);
    if (covered > size) {
        std::snprintf(why, n, "truncated: the root field covers %u bytes, the input holds %u",
                      covered, size);
        return true;
    }
    if (!sound) {
        std::snprintf(why, n, "its fields are not well-formed");
        return true;
    }
    if (covered < size) {
        std::snprintf(why, n, "%u bytes follow the root field", size - covered);
        return true;
    }
    return false;
}

/* ---- JSON text ------------------------------------------------------------ */

/* A place in the input: the library's own computation, shared with
   blob_put_json_ex's record. */
vormak::TextPlace place_of(const Input &in, const char *position)
{
    return vormak::text_place(in.data.get(), in.size, position);
}

void report_json_error(const Input &in, const char *message, uint32_t line, uint32_t column)
{
    std::fprintf(stderr, "vormak: %s:%u:%u: %s\n", in.name, line, column, message);
}

/* Whether the input begins, after JSON whitespace, as a JSON text does: a
   bracket, a quote, a number or a literal. Only asked of an input that is
   no blob image, to point at the command that takes it. */
bool looks_like_json(const Input &in)
{
    const char *p = in.data.get();
    const char *end = p + in.size;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    if (p == end)
        return false;
    if (std::strchr("{[\"-0123456789", *p) && *p != '\0')
        return true;
    for (const char *word : {"true", "false", "null"}) {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool read_input(const char *path, std::size_t limit, Input *in)
{
    const bool from_stdin = !path || std::strcmp(path, "-") == 0;
    in->name = from_stdin ? kStdinName : path;
    std::FILE *f = from_stdin ? stdin : std::fopen(path, "rb");
    if (!f) {
        report(in->name, "cannot open", std::strerror(errno));
        return false;
    }
    const bool ok = read_stream(f, limit, in);
    if (!from_stdin)
        std::fclose(f);
    if (ok && in->size == 0) {
        report(in->name, "empty input", nullptr);
        return false;
    }
    return ok;
}

const blob_field *checked_image(const Input &in)
{
    char why[128];
    if (image_fault(in, why, sizeof why)) {
        std::fprintf(stderr, "vormak: %s: not a valid blob image: %s%s\n", in.name, why,
                     looks_like_json(in) ? "; it looks like JSON text: use vormak encode" : "");
        return nullptr;
    }
    return reinterpret_cast<const blob_field *>(in.data.get());
}

bool looks_like_image(const Input &in)
{
    return in.size > 0 && (in.data.get()[0] & 0x7f) == BLOB_FIELD_ARRAY &&
           std::memchr(in.data.get(), 0, in.size) != nullptr;
}

JsonBlob::JsonBlob()
{
    blob_init(&blob_, nullptr, 0);
}

JsonBlob::~JsonBlob()
{
    blob_free(&blob_);
}

bool JsonBlob::parse(const Input &in)
{
    blob_json_error error;
    /* The text ends at its first NUL byte, if the input holds one. The _ex
       call writes nothing on standard output. */
    const int parsed = blob_put_json_ex(&blob_, in.data.get(), &error);
    const void *nul = std::memchr(in.data.get(), 0, in.size);
    if (parsed && !nul)
        return true;
    if (parsed) {
        /* What came before the NUL was a whole document; the rest is not read. */
        const vormak::TextPlace at = place_of(in, static_cast<const char *>(nul));
        report_json_error(in, "NUL byte in JSON text", at.line, at.column);
    } else if (error.line != 0) {
        report_json_error(in, error.message, error.line, error.column);
    } else {
        /* No place: memory ran out (a value past the size limit has one). */
        report(in.name, error.message, nullptr);
    }
    return false;
}

int finish_output()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::fprintf(stderr, "vormak: cannot write standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace tool
