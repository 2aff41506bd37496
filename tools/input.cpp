#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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

/* The decoder writes one line on standard output on one of its failure
   paths. While a document is parsed, standard output points at /dev/null, so
   that a command that fails writes nothing there. */
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            dup2(null, STDOUT_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    int saved_;
};

/* Callbacks that build nothing: every value "succeeds" with a non-null
   handle, so the decoder stops only on the text itself. */
JsonHandle accept_value(void *self) { return self; }
JsonHandle accept_string(void *self, char *, char *) { return self; }
JsonHandle accept_int(void *self, int32_t) { return self; }
JsonHandle accept_long(void *self, int64_t) { return self; }
JsonHandle accept_ulong(void *self, uint64_t) { return self; }
JsonHandle accept_double(void *self, double) { return self; }
int accept_member(void *, JsonHandle, JsonHandle, JsonHandle) { return 1; }
int accept_item(void *, JsonHandle, JsonHandle) { return 1; }
void release_nothing(void *, JsonHandle) {}
void *call_malloc(std::size_t n) { return std::malloc(n); }
void call_free(void *p) { std::free(p); }
void *call_realloc(void *p, std::size_t n) { return std::realloc(p, n); }

/* Runs the decoder over the whole input once more, building nothing, to
   learn the message and position that the conversion did not pass on. */
void rerun_decoder(const Input &in, const char **message, const char **position)
{
    JsonDecoder d;
    d.newString = accept_string;
    d.objectAddKey = accept_member;
    d.arrayAddItem = accept_item;
    d.newTrue = accept_value;
    d.newFalse = accept_value;
    d.newNull = accept_value;
    d.newObject = accept_value;
    d.newArray = accept_value;
    d.newInteger = accept_int;
    d.newLong = accept_long;
    d.newUnsignedLong = accept_ulong;
    d.newDouble = accept_double;
    d.releaseObject = release_nothing;
    d.mallocFunc = call_malloc;
    d.freeFunc = call_free;
    d.reallocFunc = call_realloc;
    d.errorMessage = nullptr;
    d.errorPosition = nullptr;
    d.usePreciseFloat = 1; /* as blob_put_json, so range errors agree */
    d.userData = &d;
    JSON_DecodeObject(&d, in.data.get(), in.size);
    *message = d.errorMessage;
    *position = d.errorPosition;
}

struct Place {
    std::size_t line;
    std::size_t column; /* counted in bytes */
};

/* Line and column of the byte at `position`. The decoder's position may lie
   one byte before the text (an error on its first byte); that counts as the
   first byte. Compared as integers, since it may point outside the buffer. */
Place place_of(const Input &in, const char *position)
{
    const auto start = reinterpret_cast<std::uintptr_t>(in.data.get());
    const auto at = reinterpret_cast<std::uintptr_t>(position);
    const std::size_t offset = at < start ? 0 : std::min<std::size_t>(at - start, in.size);
    Place place{1, 1};
    for (std::size_t i = 0; i < offset; ++i) {
        if (in.data.get()[i] == '\n')
            place = Place{place.line + 1, 1};
        else
            ++place.column;
    }
    return place;
}

void report_json_error(const Input &in, const char *message, const char *position)
{
    const Place at = place_of(in, position);
    std::fprintf(stderr, "vormak: %s:%zu:%zu: %s\n", in.name, at.line, at.column, message);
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
    return ok;
}

const blob_field *checked_image(const Input &in)
{
    char why[128];
    if (image_fault(in, why, sizeof why)) {
        std::fprintf(stderr, "vormak: %s: not a valid blob image: %s\n", in.name, why);
        return nullptr;
    }
    return reinterpret_cast<const blob_field *>(in.data.get());
}

bool looks_like_image(const Input &in)
{
    return in.size > 0 && (in.data.get()[0] & 0x7f) == BLOB_FIELD_ARRAY &&
           std::memchr(in.data.get(), 0, in.size) != nullptr;
}

JsonBlob::JsonBlob() { blob_init(&blob_, nullptr, 0); }

JsonBlob::~JsonBlob() { blob_free(&blob_); }

bool JsonBlob::parse(const Input &in)
{
    const char *message = nullptr;
    const char *position = nullptr;
    {
        QuietStdout quiet;
        /* blob_put_json reads up to the first NUL; a NUL byte inside the
           input is an error of the text, which the rerun finds. */
        if (!std::memchr(in.data.get(), 0, in.size) && blob_put_json(&blob_, in.data.get()))
            return true;
        rerun_decoder(in, &message, &position);
    }
    if (message) {
        report_json_error(in, message, position);
    } else if (const void *nul = std::memchr(in.data.get(), 0, in.size)) {
        report_json_error(in, "NUL byte in JSON text", static_cast<const char *>(nul));
    } else {
        std::fprintf(stderr,
                     "vormak: %s: the document does not fit in a blob "
                     "(below %d bytes), or memory ran out\n",
                     in.name, BLOB_MAX_SIZE);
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
