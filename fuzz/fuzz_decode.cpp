// The decoder over arbitrary bytes, with callbacks that build nothing but
// check how handles are used.
//
// Input: one byte of settings, one byte naming the constructor call that is
// to fail (0: none), then the text (NUL bytes included; the decoder gets the
// whole length and a NUL after it).
//
// Settings: bit 0 usePreciseFloat; bit 1 mallocFunc and reallocFunc fail; bit 2 the run goes
// through decode_any with a heap scratch buffer of (settings >> 3) bytes, so
// that reallocFunc is used.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vormak/json_decode.h"

namespace {

enum class Kind : uint8_t { Scalar, Array, Object };

struct Value {
    Kind kind;
    int items = 0;     // arrayAddItem/objectAddKey calls received as container
    int releases = 0;  // releaseObject calls received
    bool added = false;
};

struct Run {
    std::vector<Value> values;  // handle h is values[h - 1]
    unsigned fail_at = 0;       // constructor call that returns null; 0: none
    unsigned constructors = 0;
    bool failed_scalar = false;
    bool failed_container = false;
    bool fail_malloc = false;
    int mallocs = 0;
    int reallocs = 0;
    void *block = nullptr;  // the live scratch block, if any
    const char *text = nullptr;
    size_t length = 0;
};

// Allocation callbacks take no user data, so they reach the run through this.
// One run at a time: libFuzzer calls the harness from one thread.
Run *g_run = nullptr;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "decoder misuse: %s\n", what);
    std::abort();
}

Run &run_of(void *userData)
{
    return *static_cast<Run *>(userData);
}

JsonHandle make(void *userData, Kind kind)
{
    Run &r = run_of(userData);
    if (++r.constructors == r.fail_at) {
        (kind == Kind::Array || kind == Kind::Object ? r.failed_container : r.failed_scalar) = true;
        return nullptr;
    }
    r.values.push_back(Value{kind});
    return reinterpret_cast<JsonHandle>(r.values.size());
}

// The value behind a handle the decoder passes back; null only for a
// constructor that was made to fail.
Value *value_of(Run &r, JsonHandle h)
{
    if (!h) {
        if (r.fail_at == 0 || r.constructors < r.fail_at)
            fail("null handle that no callback returned");
        return nullptr;
    }
    const auto i = reinterpret_cast<uintptr_t>(h);
    if (i == 0 || i > r.values.size())
        fail("handle that no callback returned");
    return &r.values[i - 1];
}

void take(Run &r, JsonHandle h)
{
    Value *v = value_of(r, h);
    if (!v)
        return;
    if (v->added)
        fail("value handed to a container twice");
    if (v->releases && v->kind == Kind::Scalar)
        fail("released scalar handed to a container");
    v->added = true;
}

JsonHandle on_string(void *ud, char *start, char *end)
{
    Run &r = run_of(ud);
    if (start > end || static_cast<size_t>(end - start) > r.length)
        fail("string longer than the text");
    volatile unsigned char sink = 0;
    for (const char *p = start; p < end; ++p)
        sink = sink ^ static_cast<unsigned char>(*p);
    (void)sink;
    return make(ud, Kind::Scalar);
}

int on_key(void *ud, JsonHandle obj, JsonHandle key, JsonHandle value)
{
    Run &r = run_of(ud);
    Value *o = value_of(r, obj);
    if (o && o->kind != Kind::Object)
        fail("objectAddKey on a non-object");
    if (o && o->releases)
        fail("objectAddKey on a released object");
    take(r, key);
    take(r, value);
    if (o)
        ++o->items;
    return 1;
}

int on_item(void *ud, JsonHandle array, JsonHandle item)
{
    Run &r = run_of(ud);
    Value *a = value_of(r, array);
    if (a && a->kind != Kind::Array)
        fail("arrayAddItem on a non-array");
    if (a && a->releases)
        fail("arrayAddItem on a released array");
    take(r, item);
    if (a)
        ++a->items;
    return 1;
}

JsonHandle on_scalar(void *ud)
{
    return make(ud, Kind::Scalar);
}
JsonHandle on_object(void *ud)
{
    return make(ud, Kind::Object);
}
JsonHandle on_array(void *ud)
{
    return make(ud, Kind::Array);
}
JsonHandle on_int(void *ud, int32_t)
{
    return make(ud, Kind::Scalar);
}
JsonHandle on_long(void *ud, int64_t)
{
    return make(ud, Kind::Scalar);
}
JsonHandle on_ulong(void *ud, uint64_t)
{
    return make(ud, Kind::Scalar);
}
JsonHandle on_double(void *ud, double)
{
    return make(ud, Kind::Scalar);
}

void on_release(void *ud, JsonHandle h)
{
    Run &r = run_of(ud);
    Value *v = value_of(r, h);
    if (!v)
        return;
    if (v->added && v->kind == Kind::Scalar)
        fail("scalar released after being handed to a container");
    ++v->releases;
}

void *on_malloc(size_t size)
{
    Run &r = *g_run;
    if (++r.mallocs > 1)
        fail("more than one scratch allocation");
    if (size > r.length + 1)
        fail("scratch block larger than the text");
    if (r.fail_malloc)
        return nullptr;
    r.block = std::malloc(size ? size : 1);
    return r.block;
}

void *on_realloc(void *p, size_t size)
{
    Run &r = *g_run;
    if (p != r.block)
        fail("realloc of a block the decoder does not hold");
    ++r.reallocs;
    if (r.fail_malloc)
        return nullptr;
    void *q = std::realloc(p, size ? size : 1);
    if (q)
        r.block = q;
    return q;
}

void on_free(void *p)
{
    Run &r = *g_run;
    if (!p || p != r.block)
        fail("free of a block the decoder does not hold");
    r.block = nullptr;
    std::free(p);
}

constexpr const char *kMessages[] = {
    "Expected object or value",
    "Trailing data",
    "Unexpected character found when decoding 'true'",
    "Unexpected character found when decoding 'false'",
    "Unexpected character found when decoding 'null'",
    "Value is too big!",
    "Value is too small",
    "Range error when decoding numeric as double",
    "Could not reserve memory block",
    "Reached object decoding depth limit",
    "Unexpected character found when decoding array value (1)",
    "Unexpected character found when decoding array value (2)",
    "Key name of object must be 'string' when decoding 'object'",
    "No ':' found when decoding object value",
    "Unexpected character in found when decoding object value",
};

bool known_message(const char *m)
{
    for (const char *k : kMessages)
        if (std::strcmp(m, k) == 0)
            return true;
    // The string decoder's messages are many; they all name a string.
    return std::strstr(m, "string") || std::strstr(m, "UTF-8") || std::strstr(m, "utf-8") ||
           std::strstr(m, "surrogate") || std::strstr(m, "escape");
}

JsonHandle decode(JsonDecoder &dec, Run &r, unsigned settings)
{
    if (!(settings & 4))
        return JSON_DecodeObject(&dec, r.text, r.length);
    // The decode_any path with a heap scratch block that may be too small.
    const size_t scratch = settings >> 3;
    char *block = static_cast<char *>(std::malloc(scratch ? scratch : 1));
    r.block = block;
    JsonDecodeState s{};
    s.cursor = r.text;
    s.end = r.text + r.length;
    s.scratchStart = block;
    s.scratchEnd = block + scratch;
    s.scratchOnHeap = 1;
    s.userData = dec.userData;
    s.decoder = &dec;
    dec.errorMessage = nullptr;
    dec.errorPosition = nullptr;
    ++r.mallocs;  // the block above stands for the one allowed allocation
    JsonHandle h = decode_any(&s);
    if (s.scratchOnHeap)
        on_free(s.scratchStart);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The decoder writes "release object" on one failure path.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned settings = data[0];
    Run r;
    r.fail_at = data[1];
    r.fail_malloc = (settings & 2) != 0;
    // An exact-size copy with the NUL the decoder needs after the text, so
    // that any read beyond it is caught.
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');
    r.text = text.data();
    r.length = size - 2;
    g_run = &r;

    JsonDecoder dec = {on_string,
                       on_key,
                       on_item,
                       on_scalar,
                       on_scalar,
                       on_scalar,
                       on_object,
                       on_array,
                       on_int,
                       on_long,
                       on_ulong,
                       on_double,
                       on_release,
                       on_malloc,
                       on_free,
                       on_realloc,
                       nullptr,
                       nullptr,
                       static_cast<int>(settings & 1),
                       &r};
    JsonHandle result = decode(dec, r, settings);
    g_run = nullptr;

    if (r.block)
        fail("scratch block not released");
    if (!(settings & 4) && r.reallocs)
        fail("reallocFunc used by JSON_DecodeObject");
    if (dec.errorMessage) {
        if (result)
            fail("a result together with a message");
        if (!known_message(dec.errorMessage))
            fail("unknown message");
        if (dec.errorPosition < r.text - 1 || dec.errorPosition > r.text + r.length)
            fail("position outside the text");
    } else if (!result) {
        if (!r.failed_scalar && !r.failed_container)
            fail("null result without a message or a failed callback");
    } else if (r.failed_scalar) {
        fail("a result after a failed callback");
    }
    if (r.failed_scalar && dec.errorMessage)
        fail("a message after a failed callback");

    const bool complete = result && !dec.errorMessage && !r.failed_container;
    for (size_t i = 0; i < r.values.size(); ++i) {
        const Value &v = r.values[i];
        const bool top = result == reinterpret_cast<JsonHandle>(i + 1);
        // Every object is released at its end or when given up; so is every
        // array that got an item.
        if ((v.kind == Kind::Object || (v.kind == Kind::Array && v.items > 0)) && v.releases == 0)
            fail("container never released");
        if (v.kind == Kind::Scalar && v.releases > 1)
            fail("scalar released twice");
        if (complete) {
            if (!top && !v.added)
                fail("value of a complete document neither added nor the result");
            if (v.kind == Kind::Scalar && v.releases)
                fail("scalar of a complete document released");
            if (v.kind != Kind::Scalar && v.releases > 1)
                fail("container of a complete document released twice");
        }
    }
    return 0;
}
