// Blob to JSON text: the accumulator, the string escaper and the field walk.
#include "vormak/blob_json.h"

#include <array>
#include <cfenv>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "blob_json_buf.h"
#include "byte_order.h"
#include "vormak/blob_field.h"
#include "vormak/ieee754.h"

namespace vormak {

int blob_puts_grow(blob_json_buf *out, const char *src, int len)
{
    if (out->failed)
        return 0;
    const int64_t size = int64_t{out->alloc} + len + 16;
    void *grown = size <= std::numeric_limits<int32_t>::max()
                      ? std::realloc(out->text, static_cast<size_t>(size))
                      : nullptr;
    if (!grown) {
        std::free(out->text);
        out->text = nullptr;
        out->alloc = 0;
        out->used = 0;
        out->failed = true;
        return 0;
    }
    out->text = static_cast<char *>(grown);
    out->alloc = static_cast<int32_t>(size);
    std::memcpy(out->text + out->used, src, static_cast<size_t>(len));
    out->used += len;
    return 1;
}

namespace {

// kEscape[b] is 0 for a byte written unchanged, kEnd for NUL (the end of the
// text), otherwise the character that follows the backslash: 'u' stands for
// the six-character form \u00XX.
constexpr unsigned char kEnd = 1;

constexpr std::array<unsigned char, 256> make_escape_table()
{
    std::array<unsigned char, 256> t{};
    for (int c = 1; c < 0x20; ++c)
        t[c] = 'u';
    t[0] = kEnd;
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['"'] = '"';
    t['/'] = '/';
    t['\\'] = '\\';
    return t;
}

constexpr std::array<unsigned char, 256> kEscape = make_escape_table();
constexpr char kHexDigits[] = "0123456789abcdef";

inline void put_bytes(blob_json_buf *out, const unsigned char *p, const unsigned char *end)
{
    blob_puts(out, reinterpret_cast<const char *>(p), static_cast<int>(end - p));
}

void put_escape(blob_json_buf *out, unsigned char c, unsigned char e)
{
    if (e == 'u') {
        const char seq[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 15]};
        blob_puts(out, seq, 6);
    } else {
        const char seq[2] = {'\\', static_cast<char>(e)};
        blob_puts(out, seq, 2);
    }
}

// Writes the bytes from p up to the first NUL, or up to end when there is
// none. Unbounded: the caller knows a NUL lies before end, so the scan only
// looks for bytes that need attention.
template <bool Bounded>
void put_string_body(blob_json_buf *out, const unsigned char *p, const unsigned char *end)
{
    const unsigned char *run = p;
    for (;;) {
        if (Bounded) {
            while (p < end && !kEscape[*p])
                ++p;
            if (p == end)
                break;
        } else {
            while (!kEscape[p[0]]) {
                if (kEscape[p[1]]) {
                    p += 1;
                    break;
                }
                if (kEscape[p[2]]) {
                    p += 2;
                    break;
                }
                if (kEscape[p[3]]) {
                    p += 3;
                    break;
                }
                p += 4;
            }
        }
        const unsigned char e = kEscape[*p];
        if (e == kEnd)
            break;
        put_bytes(out, run, p);
        put_escape(out, *p, e);
        run = ++p;
    }
    put_bytes(out, run, p);
}

}  // namespace

void blob_format_string(blob_json_buf *out, const char *str, size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(str);
    blob_puts(out, "\"", 1);
    // A payload written by the library ends with its NUL; one that does not
    // (an image from elsewhere) is read with a bound and ends at its size.
    if (size > 0 && p[size - 1] == 0)
        put_string_body<false>(out, p, p + size);
    else
        put_string_body<true>(out, p, p + size);
    blob_puts(out, "\"", 1);
}

namespace {

// ---- Scalars ------------------------------------------------------------

// Room for the longest scalar text: a FLOAT32 reads back below 2^129, so its
// "%f" text has at most 39 integer digits, a sign, a point and six decimals.
constexpr int kScalarRoom = 64;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The text "%d" / "%lld" give: a minus sign for negatives, no leading zeros.
int format_integer(char *buf, int64_t v)
{
    char digits[20];
    char *end = digits + sizeof digits;
    char *p = end;
    uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    while (m >= 100) {
        const unsigned pair = static_cast<unsigned>(m % 100) * 2;
        m /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    if (m >= 10) {
        *--p = kDigitPairs[m * 2 + 1];
        *--p = kDigitPairs[m * 2];
    } else {
        *--p = static_cast<char>('0' + m);
    }
    int n = 0;
    if (v < 0)
        buf[n++] = '-';
    std::memcpy(buf + n, p, static_cast<size_t>(end - p));
    return n + static_cast<int>(end - p);
}

// "%f" of d. std::to_chars with a precision is defined as printf's conversion
// in the "C" locale and is far faster; printf also follows the current
// rounding mode, so any mode other than to-nearest goes through printf. The
// decimal point is always '.', whatever LC_NUMERIC says: JSON needs it.
int format_fixed(char *buf, double d)
{
    if (std::fegetround() == FE_TONEAREST) {
        const auto r = std::to_chars(buf, buf + kScalarRoom, d, std::chars_format::fixed, 6);
        if (r.ec == std::errc())
            return static_cast<int>(r.ptr - buf);
    }
    const int n = std::snprintf(buf, kScalarRoom, "%f", d);
    return n < kScalarRoom ? n : kScalarRoom - 1;
}

// "%Le" of d widened to long double, which is printf's exponent form of the
// double itself; same fast path as format_fixed.
int format_exponent(char *buf, double d)
{
    if (std::fegetround() == FE_TONEAREST) {
        const auto r =
            std::to_chars(buf, buf + kScalarRoom, d, std::chars_format::scientific, 6);
        if (r.ec == std::errc())
            return static_cast<int>(r.ptr - buf);
    }
    const int n = std::snprintf(buf, kScalarRoom, "%Le", static_cast<long double>(d));
    return n < kScalarRoom ? n : kScalarRoom - 1;
}

int format_null(char *buf)
{
    std::memcpy(buf, "null", 4);
    return 4;
}

// Text of a non-container field other than a STRING into buf; 0 for the types
// that have none. A numeric payload shorter than its type's width comes only
// from an image not built by the library: it is written as null, so nothing
// past the payload is read and the text stays JSON.
int format_scalar(char *buf, int type, const unsigned char *data, uint32_t size)
{
    switch (type) {
    case BLOB_FIELD_INVALID:
        return format_null(buf);
    case BLOB_FIELD_INT8:
        return size < 1 ? format_null(buf) : format_integer(buf, static_cast<int8_t>(data[0]));
    case BLOB_FIELD_INT16:
        return size < 2 ? format_null(buf)
                        : format_integer(buf, static_cast<int16_t>(load_be16(data)));
    case BLOB_FIELD_INT32:
        return size < 4 ? format_null(buf)
                        : format_integer(buf, static_cast<int32_t>(load_be32(data)));
    case BLOB_FIELD_INT64:
        return size < 8 ? format_null(buf)
                        : format_integer(buf, static_cast<int64_t>(load_be64(data)));
    case BLOB_FIELD_FLOAT32:
        return size < 4 ? format_null(buf) : format_fixed(buf, unpack754(load_be32(data), 32, 8));
    case BLOB_FIELD_FLOAT64:
        return size < 8 ? format_null(buf)
                        : format_exponent(buf, unpack754(load_be64(data), 64, 11));
    default:  // BINARY, codes above TABLE
        return 0;
    }
}

void put_scalar(blob_json_buf *out, int type, const unsigned char *data, uint32_t size)
{
    if (type == BLOB_FIELD_STRING) {
        blob_format_string(out, reinterpret_cast<const char *>(data), size);
        return;
    }
    char buf[kScalarRoom];
    blob_puts(out, buf, format_scalar(buf, type, data, size));
}

// ---- The walk -----------------------------------------------------------
//
// Offsets are counted from the converted field's header. A field's bytes end
// at its raw length (at least the 4 header bytes), cut at its container's
// end, so nothing outside the converted field is read and a child whose
// length runs past its container is written only as far as the container
// goes. The next child starts at the padded length, as in
// blob_field_next_child; a child needs its whole header inside the container.

constexpr uint32_t kRawMask = 0xffffff;

inline int header_type(uint32_t h)
{
    return static_cast<int>((h >> 24) & 0x7f);
}

inline uint32_t header_span(uint32_t h)
{
    const uint32_t raw = h & kRawMask;
    return raw < 4 ? 4 : raw;
}

inline uint32_t align4(uint32_t off)
{
    return (off + 3) & ~uint32_t{3};
}

inline uint32_t field_end(uint32_t pos, uint32_t h, uint32_t limit)
{
    const uint32_t end = pos + header_span(h);
    return end < limit ? end : limit;
}

inline bool has_field(uint32_t pos, uint32_t limit)
{
    return pos + 4 <= limit;
}

// A TABLE is written as an object when every key child is a STRING.
bool keys_are_strings(const unsigned char *base, uint32_t pos, uint32_t limit)
{
    bool key = true;
    for (; has_field(pos, limit); key = !key) {
        const uint32_t h = load_be32(base + pos);
        if (key && header_type(h) != BLOB_FIELD_STRING)
            return false;
        pos = align4(pos + header_span(h));
    }
    return true;
}

inline bool is_container(int type)
{
    return type == BLOB_FIELD_ARRAY || type == BLOB_FIELD_TABLE;
}

void open_container(blob_json_buf *out, bool object)
{
    blob_puts(out, object ? "{" : "[", 1);
    ++out->indent;
    add_separator(out);
}

void close_container(blob_json_buf *out, bool object)
{
    --out->indent;
    add_separator(out);
    blob_puts(out, object ? "}" : "]", 1);
}

// Containers open at once, the converted field included. The walk keeps its
// own stack instead of recursing, so the process stack never limits it; a
// deeper tree makes the conversion fail (null result). JSON text read by the
// library nests at most 1024 levels, which leaves ample room for a blob
// holding such documents inside containers of its own. The saved entries
// take 4 bytes each (8 KiB in all).
constexpr int kMaxNesting = 2048;
constexpr uint32_t kObjectBit = uint32_t{1} << 31;

// Writes the field at base; false when it nests too deeply.
bool write_tree(blob_json_buf *out, const unsigned char *base)
{
    uint32_t h = load_be32(base);
    int type = header_type(h);
    uint32_t limit = header_span(h);
    if (!is_container(type)) {
        put_scalar(out, type, base + 4, limit - 4);
        return true;
    }

    // Each saved entry is an enclosing container's end, with kObjectBit set
    // when it is written as an object; ends stay below 2^24.
    uint32_t saved[kMaxNesting - 1];
    int depth = 0;
    uint32_t pos = 4;
    bool object = type == BLOB_FIELD_TABLE && keys_are_strings(base, pos, limit);
    bool first = true;
    open_container(out, object);
    for (;;) {
        if (!has_field(pos, limit)) {
            close_container(out, object);
            if (depth == 0)
                return true;
            pos = align4(limit);
            const uint32_t e = saved[--depth];
            limit = e & ~kObjectBit;
            object = (e & kObjectBit) != 0;
            first = false;
            continue;
        }
        if (!first) {
            blob_puts(out, ",", 1);
            add_separator(out);
        }
        first = false;
        if (object) {
            h = load_be32(base + pos);
            const uint32_t end = field_end(pos, h, limit);
            blob_format_string(out, reinterpret_cast<const char *>(base + pos + 4), end - pos - 4);
            blob_puts(out, ":", 1);
            pos = align4(pos + header_span(h));
            if (!has_field(pos, limit)) {  // a last key without its value
                put_scalar(out, BLOB_FIELD_INVALID, nullptr, 0);
                continue;
            }
        }
        h = load_be32(base + pos);
        type = header_type(h);
        const uint32_t end = field_end(pos, h, limit);
        if (is_container(type)) {
            if (depth == kMaxNesting - 1)
                return false;
            saved[depth++] = limit | (object ? kObjectBit : 0);
            limit = end;
            pos += 4;
            object = type == BLOB_FIELD_TABLE && keys_are_strings(base, pos, limit);
            first = true;
            open_container(out, object);
        } else {
            put_scalar(out, type, base + pos + 4, end - pos - 4);
            pos = align4(pos + header_span(h));
        }
    }
}

}  // namespace

char *blob_format_json_with_cb(const blob_field *field, int indent)
{
    const int data_len = blob_field_data_len(field);
    blob_json_buf out{};
    // A raw length below 4 (only in foreign images) counts as no payload.
    out.alloc = data_len > 0 ? data_len : 0;
    out.text = static_cast<char *>(std::malloc(static_cast<size_t>(out.alloc)));
    if (!out.text && out.alloc > 0)
        return nullptr;
    out.pretty = indent >= 0;
    out.indent = out.pretty ? indent : 0;

    const bool complete = write_tree(&out, reinterpret_cast<const unsigned char *>(field));
    if (!complete || out.failed || out.alloc == 0) {
        std::free(out.text);
        return nullptr;
    }
    auto *text = static_cast<char *>(std::realloc(out.text, static_cast<size_t>(out.used) + 1));
    if (!text) {
        std::free(out.text);
        return nullptr;
    }
    text[out.used] = '\0';
    return text;
}

}  // namespace vormak

char *blob_field_to_json(const struct blob_field *f)
{
    return vormak::blob_format_json_with_cb(f, -1);
}

void blob_field_dump_json(const struct blob_field *f)
{
    if (!f)
        return;
    char *text = vormak::blob_format_json_with_cb(f, -1);
    if (text) {
        std::puts(text);
        std::free(text);
    }
}

void blob_field_dump_json_pretty(const struct blob_field *f)
{
    if (!f)
        return;
    char *text = vormak::blob_format_json_with_cb(f, 1);
    if (text) {
        std::puts(text);
        std::free(text);
    }
}
