// Blob images from outside: blob_field_check on arbitrary bytes and, when it
// passes, every reader of the library on the tree.
//
// Input: the image, whose root header gives its extent (the root's padded
// length, or the whole input when that is shorter); the bytes after the
// extent, if any, hold a signature (up to a NUL) and then policy entries,
// each one type byte and a NUL-terminated name. The signature and the names
// are also looked up as JSON Pointers in every container.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_blob_tree.h"
#include "vormak/blob.h"
#include "vormak/blob_field.h"
#include "vormak/blob_json.h"
#include "vormak/json_decode.h"

namespace {

using fuzz::finding;

constexpr int kMaxPolicy = 16;
constexpr int kMaxParse = 8;

struct Params {
    const char *signature = "";
    blob_field_policy policy[kMaxPolicy] = {};
    int count = 0;
};

uint32_t header_pad_len(const uint8_t *p)
{
    const uint32_t raw = (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return (raw + 3) & ~uint32_t{3};
}

// Reads signature and policy from the trailer; the names point into it.
Params read_params(std::vector<char> &trailer)
{
    Params p;
    trailer.push_back('\0');
    trailer.push_back('\0');
    p.signature = trailer.data();
    size_t at = std::strlen(p.signature) + 1;
    while (at + 1 < trailer.size() && p.count < kMaxPolicy) {
        blob_field_policy &e = p.policy[p.count++];
        e.type = static_cast<unsigned char>(trailer[at]) % 13;  // 12: no such type
        e.name = &trailer[at + 1];
        at += 1 + std::strlen(e.name) + 1;
    }
    return p;
}

volatile int64_t g_sink;

// A JSON Pointer lookup below f: what it finds is f itself or lies inside f.
void look_up(const blob_field *f, const char *pointer)
{
    const blob_field *found = blob_field_find(f, pointer);
    if (!found)
        return;
    const auto *start = reinterpret_cast<const unsigned char *>(f);
    const auto *at = reinterpret_cast<const unsigned char *>(found);
    if (at < start || at + blob_field_raw_pad_len(found) > start + blob_field_raw_pad_len(f))
        finding("a pointer lookup leaves the field it starts at");
    g_sink = blob_field_type(found);
}
volatile double g_real_sink;

// Every per-field reader on f and everything below it.
void read_tree(const blob_field *root, const blob_field *f, Params &p)
{
    const int type = blob_field_type(f);
    g_sink = blob_field_raw_len(f) + blob_field_data_len(f) + blob_field_raw_pad_len(f);
    g_sink = blob_field_get_int(f);
    g_real_sink = blob_field_get_real(f);
    g_sink = blob_field_get_bool(f);
    if (type == BLOB_FIELD_STRING)
        g_sink = static_cast<int64_t>(std::strlen(blob_field_get_string(f)));
    const auto *data = static_cast<const unsigned char *>(blob_field_data(f));
    for (int i = 0; i < blob_field_data_len(f); ++i)
        g_sink = g_sink + data[i];
    if (!blob_field_equal(f, f))
        finding("a field differs from itself");
    g_sink = blob_field_equal(f, root);
    if (!fuzz::is_container(type))
        return;

    g_sink = blob_field_validate(f, p.signature);
    blob_field *out[kMaxParse];
    g_sink = blob_field_parse(f, p.signature, out, kMaxParse);
    for (blob_field_policy &e : p.policy)
        e.value = nullptr;
    g_sink = blob_field_parse_values(f, p.policy, p.count);

    look_up(f, p.signature);
    for (int i = 0; i < p.count; ++i)
        look_up(f, p.policy[i].name);
    if (blob_field_find(f, "") != f)
        finding("the empty pointer does not name the field itself");
    if (blob_field_type(f) == BLOB_FIELD_ARRAY &&
        blob_field_find(f, "/0") != blob_field_first_child(f))
        finding("\"/0\" is not the first child of an array");

    blob_field *prev = nullptr;
    for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c)) {
        read_tree(root, c, p);
        if (prev)
            g_sink = blob_field_equal(prev, c);
        prev = c;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The dumps print; their text is of no interest here.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

namespace {

// Whether the decoder's fast path, which refuses no number in range, takes
// text as JSON: every callback makes the same dummy handle.
bool decodes(const char *text)
{
    struct Sink {
        static JsonHandle any(void *) { return reinterpret_cast<JsonHandle>(1); }
        static JsonHandle string(void *, char *, char *) { return any(nullptr); }
        static int key(void *, JsonHandle, JsonHandle, JsonHandle) { return 0; }
        static int item(void *, JsonHandle, JsonHandle) { return 0; }
        static JsonHandle i32(void *, int32_t) { return any(nullptr); }
        static JsonHandle i64(void *, int64_t) { return any(nullptr); }
        static JsonHandle u64(void *, uint64_t) { return any(nullptr); }
        static JsonHandle real(void *, double) { return any(nullptr); }
        static void release(void *, JsonHandle) {}
    };
    JsonDecoder d = {Sink::string, Sink::key,  Sink::item,    Sink::any,   Sink::any,
                     Sink::any,    Sink::any,  Sink::any,     Sink::i32,   Sink::i64,
                     Sink::u64,    Sink::real, Sink::release, std::malloc, std::free,
                     std::realloc, nullptr,    nullptr,       0,           nullptr};
    return JSON_DecodeObject(&d, text, std::strlen(text)) != nullptr;
}

// blob_field_to_json_opts: flags 0 is the default text; the exact text, in
// both layouts, is JSON (while the tree nests no deeper than the decoder's
// limit). blob_put_json may still refuse it: it refuses the subnormal reals
// that FLOAT64 patterns with exponent field 0 hold, as strtod reports them.
void check_json_opts(const blob_field *image, const char *json)
{
    for (unsigned flags = 0; flags <= (BLOB_JSON_PRETTY | BLOB_JSON_EXACT); ++flags) {
        char *text = blob_field_to_json_opts(image, flags);
        if (flags == 0 && (json ? !text || std::strcmp(json, text) != 0 : text != nullptr))
            finding("blob_field_to_json_opts(0) differs from blob_field_to_json");
        if (text && (flags & BLOB_JSON_EXACT) && fuzz::container_levels(image) < 1000 &&
            !decodes(text))
            finding("the exact text is not JSON");
        std::free(text);
    }
    if (blob_field_to_json_opts(image, 4) != nullptr)
        finding("a reserved flag bit gives a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    size_t extent = size;
    if (size >= 4 && header_pad_len(data) < size)
        extent = header_pad_len(data);
    // An exact-size, word-aligned copy: a read past the image is caught.
    auto *image = static_cast<blob_field *>(std::malloc(extent ? extent : 1));
    std::memcpy(image, data, extent);
    std::vector<char> trailer(data + extent, data + size);
    Params p = read_params(trailer);

    const auto n = static_cast<uint32_t>(extent);
    const bool ok = blob_field_check(image, n);
    if (ok) {
        // The verdict does not depend on room beyond the root's extent.
        const uint32_t pad = blob_field_raw_pad_len(image);
        if (pad > n || !blob_field_check(image, pad))
            finding("check passes with room that the root does not fill");
        if (pad >= 4 && blob_field_check(image, pad - 4))
            finding("check passes with less room than the root takes");
        if (!fuzz::walks_to_end(image, fuzz::container_levels(image)))
            finding("checked image does not walk to its end");

        read_tree(image, image, p);
        // The dump walks its argument as a container, whatever its type.
        if (fuzz::is_container(blob_field_type(image)))
            blob_field_dump(image);
        char *json = blob_field_to_json(image);
        check_json_opts(image, json);
        std::free(json);
        blob_field_dump_json(image);
        blob_field_dump_json_pretty(image);
        if (n >= 8 && blob_field_type(image) == BLOB_FIELD_ARRAY) {
            const blob whole = {n, image};
            blob_dump(&whole);
        }

        // A checked field copies into a blob of its own unchanged.
        blob copy;
        blob_init(&copy, nullptr, 0);
        blob_field *put = blob_put_attr(&copy, image);
        if (put && !blob_field_equal(put, image))
            finding("copy of a checked field differs from it");
        blob_free(&copy);
    }
    std::fflush(stdout);
    std::free(image);
    return 0;
}
