// Blob to JSON text: the accumulator, the string escaper and the field walk.
#include "vormak/blob_json.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Runs of three-byte sequences in the exact text are checked 16 bytes at a
// time with SSE2 where the target has it (not with VORMAK_NO_SIMD, which the
// sanitized tests use so that the portable loop is exercised too).
#if defined(__SSE2__) && !defined(VORMAK_NO_SIMD)
#define VORMAK_EXACT_SSE2 1
#include <emmintrin.h>
#else
#define VORMAK_EXACT_SSE2 0
#endif

#include "blob_json_buf.h"
#include "blob_layout.h"
#include "byte_order.h"
#include "ieee754_internal.h"
#include "number_format.h"
#include "text_toolkit.h"
#include "utf8.h"
#include "vormak/blob_field.h"
#include "vormak/ieee754.h"

namespace vormak {

int blob_grow(blob_json_buf *out, int64_t len)
{
    if (out->failed)
        return 0;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const int64_t need = int64_t{out->alloc} + len + 16;
    int64_t size = int64_t{out->alloc} + out->alloc / 2;
    if (size > kMax)
        size = kMax;
    if (size < need)
        size = need;
    void *grown = size <= kMax ? std::realloc(out->text, static_cast<size_t>(size)) : nullptr;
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
    return 1;
}

int blob_puts_grow(blob_json_buf *out, const char *src, int len)
{
    if (!blob_grow(out, len))
        return 0;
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

// Writes the escape e (not 0, not kEnd) of byte c at dst, which has room for
// six bytes; gives the end of what it wrote.
inline char *put_escape_unchecked(char *dst, unsigned char c, unsigned char e)
{
    dst[0] = '\\';
    if (e == 'u') {
        dst[1] = 'u';
        dst[2] = '0';
        dst[3] = '0';
        dst[4] = kHexDigits[c >> 4];
        dst[5] = kHexDigits[c & 15];
        return dst + 6;
    }
    dst[1] = static_cast<char>(e);
    return dst + 2;
}

// Marks (bit 7 of the byte) the bytes of w that need a look: below 0x20 (NUL
// and the control characters) or one of '"', '/', '\\'. Bytes of 0x80 and
// above are never marked. Marks above the first true one may be spurious
// (borrows run upwards), but the lowest mark is always exact, and a word
// with no mark holds only plain bytes.
inline uint64_t look_marks(uint64_t w)
{
    return has_byte_below(w, 0x20) | has_byte(w, '"') | has_byte(w, '/') | has_byte(w, '\\');
}

// The first byte from p on that needs a look, or end.
inline const unsigned char *next_look(const unsigned char *p, const unsigned char *end)
{
    while (end - p >= 8) {
        const uint64_t marks = look_marks(load_le64(p));
        if (marks)
            return p + (__builtin_ctzll(marks) >> 3);
        p += 8;
    }
    while (p < end && !kEscape[*p])
        ++p;
    return p;
}

// Writes the bytes from p up to the first NUL, or up to end when there is
// none: runs of plain bytes whole, each escape on its own.
void put_string_body(blob_json_buf *out, const unsigned char *p, const unsigned char *end)
{
    const unsigned char *run = p;
    for (;;) {
        p = next_look(p, end);
        if (p == end)
            break;
        const unsigned char e = kEscape[*p];
        if (e == kEnd)
            break;
        put_bytes(out, run, p);
        put_escape(out, *p, e);
        run = ++p;
    }
    put_bytes(out, run, p);
}

// Room a string body of size source bytes needs for
// put_string_body_unchecked: six bytes per source byte at most, and the last
// word store may reach 8 bytes past the text.
constexpr size_t string_body_room(size_t size)
{
    return 6 * size + 8;
}

// put_string_body written straight at dst, which has string_body_room(end -
// p) bytes. Plain bytes are copied a word at a time, marks taken on the same
// word; a word is read only when it lies below read_end, the end of the
// converted field, and bytes read past end are never written as text.
char *put_string_body_unchecked(char *dst, const unsigned char *p, const unsigned char *end,
                                const unsigned char *read_end)
{
    while (p < end) {
        if (read_end - p >= 8) {
            const uint64_t word = load_le64(p);
            std::memcpy(dst, p, 8);
            uint64_t marks = look_marks(word);
            const ptrdiff_t left = end - p;
            if (left < 8)
                marks |= uint64_t{0x80} << (8 * left);
            if (!marks) {
                p += 8;
                dst += 8;
                continue;
            }
            const unsigned skip = static_cast<unsigned>(__builtin_ctzll(marks)) >> 3;
            p += skip;
            dst += skip;
            if (p == end)
                break;
        } else {
            while (p < end && !kEscape[*p])
                *dst++ = static_cast<char>(*p++);
            if (p == end)
                break;
        }
        const unsigned char c = *p++;
        const unsigned char e = kEscape[c];
        if (e == kEnd)
            break;
        dst = put_escape_unchecked(dst, c, e);
    }
    return dst;
}

// ---- The exact text's strings --------------------------------------------
//
// The escapes are the same; beyond them every maximal ill-formed UTF-8
// subsequence becomes one U+FFFD, so the text is always valid UTF-8.

constexpr int kReplacementLen = 3;

// Copies the run of sequences at p, whose first byte is 0x80 or above, up
// to the next escape, run of ASCII or end, replacing the ill-formed ones;
// advances dst.
// Text is mostly two- and three-byte sequences, checked here inline (each
// following byte only after the one before it, as utf8_sequence reads them),
// and copied four bytes at a time while four bytes can be read.
inline const unsigned char *put_sequences_exact(char *&dst, const unsigned char *p,
                                                const unsigned char *end,
                                                const unsigned char *read_end)
{
    // Single plain ASCII bytes between sequences (spaces, punctuation) are
    // copied here too; a run of four goes back to the word loop.
    int ascii = 0;
    while (p < end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            if (kEscape[lead] != 0 || ++ascii == 4)
                break;
            *dst++ = static_cast<char>(lead);
            ++p;
            continue;
        }
        ascii = 0;
#if VORMAK_EXACT_SSE2
        // The well-formed three-byte sequences (leads E1..EC, EE, EF: no
        // overlong form, no surrogate) among the next 15 bytes, up to the
        // first byte out of that pattern: copied at once.
        if (lead >= 0xE0 && lead <= 0xEF && end - p >= 16 && read_end - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const auto follower = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-64))));
            const auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                _mm_and_si128(x, _mm_set1_epi8(-16)), _mm_set1_epi8(static_cast<char>(0xE0)))));
            const auto special = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE0))),
                             _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xED))))));
            constexpr unsigned kLeads = 0x1249, kFollowers = 0x6DB6;  // of 15 bytes
            const unsigned off = (leads ^ kLeads) | (follower ^ kFollowers) | (special & kLeads);
            const unsigned whole = static_cast<unsigned>(__builtin_ctz(off | 0x8000)) / 3 * 3;
            if (whole != 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), x);
                dst += whole;
                p += whole;
                continue;
            }
        }
#endif
        size_t n = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            if (end - p >= 2 && (p[1] & 0xC0) == 0x80)
                n = 2;
        } else if (lead >= 0xE1 && lead <= 0xEC) {
            if (end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80)
                n = 3;
        }
        if (n != 0 && read_end - p >= 4) {
            std::memcpy(dst, p, 4);
        } else {
            size_t bad = 0;
            n = utf8_sequence(p, end, &bad);
            if (n == 0) {
                std::memcpy(dst, kReplacementCharacter, kReplacementLen);
                dst += kReplacementLen;
                p += bad;
                continue;
            }
            std::memcpy(dst, p, n);
        }
        dst += n;
        p += n;
    }
    return p;
}

// put_string_body_unchecked for the exact text, at dst with
// string_body_room(end - p) bytes (a replaced byte writes at most 3). Words
// of plain ASCII are copied whole; bytes of 0x80 and above are looked at.
char *put_string_body_exact_unchecked(char *dst, const unsigned char *p,
                                      const unsigned char *end, const unsigned char *read_end)
{
    while (p < end) {
        if (read_end - p >= 8) {
            const uint64_t word = load_le64(p);
            std::memcpy(dst, p, 8);
            uint64_t marks = look_marks(word) | (word & kByteHighBits<uint64_t>);
            const ptrdiff_t left = end - p;
            if (left < 8)
                marks |= uint64_t{0x80} << (8 * left);
            if (!marks) {
                p += 8;
                dst += 8;
                continue;
            }
            const unsigned skip = static_cast<unsigned>(__builtin_ctzll(marks)) >> 3;
            p += skip;
            dst += skip;
            if (p == end)
                break;
        }
        const unsigned char c = *p;
        if (c >= 0x80) {
            p = put_sequences_exact(dst, p, end, read_end);
            continue;
        }
        const unsigned char e = kEscape[c];
        ++p;
        if (!e) {
            *dst++ = static_cast<char>(c);
            continue;
        }
        if (e == kEnd)
            break;
        dst = put_escape_unchecked(dst, c, e);
    }
    return dst;
}

// ---- BINARY in the exact text: base64 (RFC 4648, section 4, padded) -------

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr size_t base64_len(size_t size)
{
    return (size + 2) / 3 * 4;
}

// Writes the base64 text of the size bytes at p at dst; returns its end.
char *put_base64(char *dst, const unsigned char *p, size_t size)
{
    for (; size >= 3; size -= 3, p += 3) {
        const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        dst[0] = kBase64[v >> 18];
        dst[1] = kBase64[(v >> 12) & 63];
        dst[2] = kBase64[(v >> 6) & 63];
        dst[3] = kBase64[v & 63];
        dst += 4;
    }
    if (size > 0) {
        const uint32_t v = uint32_t{p[0]} << 16 | (size > 1 ? uint32_t{p[1]} << 8 : 0);
        dst[0] = kBase64[v >> 18];
        dst[1] = kBase64[(v >> 12) & 63];
        dst[2] = size > 1 ? kBase64[(v >> 6) & 63] : '=';
        dst[3] = '=';
        dst += 4;
    }
    return dst;
}

}  // namespace

void blob_format_string(blob_json_buf *out, const char *str, size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(str);
    blob_puts(out, "\"", 1);
    put_string_body(out, p, p + size);
    blob_puts(out, "\"", 1);
}

namespace {

// ---- Scalars ------------------------------------------------------------

// Room for the longest scalar text: a FLOAT32 reads back below 2^129, so its
// "%f" text has at most 39 integer digits, a sign, a point and six decimals.
constexpr int kScalarRoom = kRealTextRoom;

// Real texts. printf also follows the current rounding mode, so a conversion
// started in another mode than to-nearest uses the C library's printf (under
// the "C" locale) itself. The decimal point is always '.', whatever
// LC_NUMERIC says: JSON needs it.

// "%f" of a FLOAT32 value.
int format_float32(char *buf, double d, bool use_printf)
{
    return use_printf ? format_fixed_by_printf(buf, d) : format_float32_fixed(buf, d);
}

// "%Le" of d widened to long double, which is printf's exponent form of the
// double itself.
int format_float64(char *buf, double d, bool use_printf)
{
    return use_printf ? format_exponent_by_printf(buf, d, 6) : format_exponent(buf, d, 6);
}

int format_null(char *buf)
{
    std::memcpy(buf, "null", 4);
    return 4;
}

constexpr int kMaxIntText = 20;  // "-9223372036854775808"

// Payload width of each integer type, indexed by type code.
constexpr uint32_t kIntWidth[] = {0, 0, 0, 1, 2, 4, 8};

// The value of an integer field whose payload holds its whole width.
inline int64_t read_integer(int type, const unsigned char *data)
{
    switch (type) {
    case BLOB_FIELD_INT8:
        return static_cast<int8_t>(data[0]);
    case BLOB_FIELD_INT16:
        return static_cast<int16_t>(load_be16(data));
    case BLOB_FIELD_INT32:
        return static_cast<int32_t>(load_be32(data));
    default:
        return static_cast<int64_t>(load_be64(data));
    }
}

// Text of a non-container field other than a STRING into buf; 0 for the types
// that have none. A numeric payload shorter than its type's width comes only
// from an image not built by the library: it is written as null, so nothing
// past the payload is read and the text stays JSON.
int format_scalar(char *buf, int type, const unsigned char *data, uint32_t size,
                  bool printf_reals)
{
    switch (type) {
    case BLOB_FIELD_INVALID:
        return format_null(buf);
    case BLOB_FIELD_INT8:
    case BLOB_FIELD_INT16:
    case BLOB_FIELD_INT32:
    case BLOB_FIELD_INT64:
        return size < kIntWidth[type] ? format_null(buf)
                                      : format_integer(buf, read_integer(type, data));
    case BLOB_FIELD_FLOAT32:
        return size < 4 ? format_null(buf)
                        : format_float32(buf, unpack_f32_bits(load_be32(data)), printf_reals);
    case BLOB_FIELD_FLOAT64:
        return size < 8 ? format_null(buf)
                        : format_float64(buf, unpack_f64_bits(load_be64(data)), printf_reals);
    default:  // BINARY, codes above TABLE
        return 0;
    }
}

// format_scalar for the exact text: reals in their shortest form, and null
// for every type without a JSON value of its own (0 and 11 to 127).
int format_scalar_exact(char *buf, int type, const unsigned char *data, uint32_t size)
{
    switch (type) {
    case BLOB_FIELD_INT8:
    case BLOB_FIELD_INT16:
    case BLOB_FIELD_INT32:
    case BLOB_FIELD_INT64:
        return size < kIntWidth[type] ? format_null(buf)
                                      : format_integer(buf, read_integer(type, data));
    case BLOB_FIELD_FLOAT32:
        return size < 4 ? format_null(buf) : format_shortest(buf, unpack_f32_bits(load_be32(data)));
    case BLOB_FIELD_FLOAT64:
        return size < 8 ? format_null(buf) : format_shortest(buf, unpack_f64_bits(load_be64(data)));
    default:
        return format_null(buf);
    }
}

void put_scalar(blob_json_buf *out, int type, const unsigned char *data, uint32_t size)
{
    if (type == BLOB_FIELD_STRING) {
        blob_format_string(out, reinterpret_cast<const char *>(data), size);
        return;
    }
    if (type >= BLOB_FIELD_INT8 && type <= BLOB_FIELD_INT64 && size >= kIntWidth[type] &&
        out->used + kMaxIntText < out->alloc) {
        // Room for any integer text, so the append would not grow the
        // buffer: write the digits in place.
        out->used += format_integer(out->text + out->used, read_integer(type, data));
        return;
    }
    char buf[kScalarRoom];
    blob_puts(out, buf, format_scalar(buf, type, data, size, out->printf_reals));
}

// ---- The walk -----------------------------------------------------------
//
// Offsets are counted from the converted field's header. A field's bytes end
// at its raw length (at least the 4 header bytes), cut at its container's
// end, so nothing outside the converted field is read and a child whose
// length runs past its container is written only as far as the container
// goes. The next child starts at the padded length, as in
// blob_field_next_child; a child needs its whole header inside the container.

// The span of a field with header h: its raw length, at least the header.
inline uint32_t header_span(uint32_t h)
{
    const uint32_t raw = raw_len_of_header(h);
    return raw < kHeaderSize ? kHeaderSize : raw;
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

inline uint32_t next_pos(const unsigned char *base, uint32_t pos)
{
    return pad_len(pos + header_span(load_be32(base + pos)));
}

// A TABLE is written as an object when every key child is a STRING.
bool keys_are_strings(const unsigned char *base, uint32_t pos, uint32_t limit)
{
    while (has_field(pos, limit)) {
        const uint32_t key = load_be32(base + pos);
        if (type_of_header(key) != BLOB_FIELD_STRING)
            return false;
        pos = pad_len(pos + header_span(key));
        if (!has_field(pos, limit))
            break;
        pos = next_pos(base, pos);
    }
    return true;
}

// The walk's copy of the accumulator's state, held in locals so that it can
// stay in registers: text stores cannot alias it. It hands its state back
// when it goes. A piece of text of at most
// len bytes that fits() is written here directly: the appends it stands for
// would all end below `alloc`, so none of them would grow the buffer, and
// the allocations stay exactly those of blob_puts. Anything else goes
// through the accumulator itself (`through`), with the state handed over
// and taken back.
class Writer {
public:
    explicit Writer(blob_json_buf *out) : out_(out) { load(); }
    ~Writer() { store(); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool fits(size_t len) const { return len < static_cast<size_t>(alloc_ - used_); }
    char *text() const { return text_; }
    int32_t used() const { return used_; }
    char *cursor() const { return text_ + used_; }
    void put(char c) { text_[used_++] = c; }
    void advance_to(const char *end) { used_ = static_cast<int32_t>(end - text_); }
    void advance(int n) { used_ += n; }
    bool printf_reals() const { return printf_reals_; }
    int indent() const { return indent_; }
    void deeper() { ++indent_; }
    void shallower() { --indent_; }

    // Runs put(cursor), which writes at most room bytes in place and returns
    // the end of what it wrote, growing the buffer first when it has less
    // room (the exact text's pieces); false once the accumulator has failed.
    template <class Put>
    __attribute__((always_inline)) bool put_in_place(size_t room, Put put)
    {
        if (!fits(room) && !grow(room))
            return false;
        advance_to(put(cursor()));
        return true;
    }

    // Runs op on the accumulator; false once the accumulator has failed.
    template <class Op>
    bool through(Op op)
    {
        store();
        op(out_);
        load();
        return !out_->failed;
    }

private:
    // Out of line, so that the walk's state stays in registers around it.
    __attribute__((noinline)) bool grow(size_t room)
    {
        store();
        const bool grown = blob_grow(out_, static_cast<int64_t>(room));
        load();
        return grown;
    }

    void store()
    {
        out_->text = text_;
        out_->used = used_;
        out_->alloc = alloc_;
        out_->indent = indent_;
    }

    void load()
    {
        text_ = out_->text;
        used_ = out_->used;
        alloc_ = out_->alloc;
        indent_ = out_->indent;
        printf_reals_ = out_->printf_reals;
    }

    blob_json_buf *out_;
    char *text_;
    int32_t used_;
    int32_t alloc_;
    int32_t indent_;
    bool printf_reals_;
};

// The walk's writers below are forced inline, which keeps the Writer out of
// memory. Each returns false once the accumulator has failed.

// One character (a bracket, ",", ":").
__attribute__((always_inline)) inline bool write_char(Writer &w, char c)
{
    if (w.fits(1)) {
        w.put(c);
        return true;
    }
    return w.through([c](blob_json_buf *out) { blob_puts(out, &c, 1); });
}

// add_separator; pretty is a constant in the default text's walks.
__attribute__((always_inline)) inline bool write_break(Writer &w, bool pretty)
{
    if (!pretty)
        return true;
    if (w.fits(kMaxLineBreak)) {
        std::memcpy(w.cursor(), kLineBreak, kMaxLineBreak);
        w.advance(line_break_len(w.indent()));
        return true;
    }
    return w.through([](blob_json_buf *out) { add_separator(out); });
}

// blob_format_string of size bytes at data.
__attribute__((always_inline)) inline bool write_string(Writer &w, const unsigned char *data,
                                                uint32_t size, const unsigned char *read_end)
{
    if (w.fits(2 + string_body_room(size))) {
        char *o = w.cursor();
        *o++ = '"';
        o = put_string_body_unchecked(o, data, data + size, read_end);
        *o++ = '"';
        w.advance_to(o);
        return true;
    }
    return w.through([data, size](blob_json_buf *out) {
        blob_format_string(out, reinterpret_cast<const char *>(data), size);
    });
}

// Source bytes of a long string written per piece in the exact text, so
// that the room reserved for its escapes stays small.
constexpr uint32_t kExactPiece = 4096;

// A string too long for one piece: the bytes before its first NUL, in
// pieces that each end before a byte that is no continuation byte or after
// three of them, so that no sequence is split.
__attribute__((noinline)) bool write_long_string_exact(Writer &w, const unsigned char *data,
                                               uint32_t size, const unsigned char *read_end)
{
    const void *nul = std::memchr(data, 0, size);
    const unsigned char *end = nul ? static_cast<const unsigned char *>(nul) : data + size;
    if (!write_char(w, '"'))
        return false;
    for (const unsigned char *p = data; p < end;) {
        const unsigned char *cut = static_cast<size_t>(end - p) > kExactPiece ? p + kExactPiece : end;
        for (int i = 0; i < 3 && cut < end && (*cut & 0xC0) == 0x80; ++i)
            ++cut;
        const bool ok = w.put_in_place(string_body_room(static_cast<size_t>(cut - p)),
                                       [p, cut, read_end](char *o) {
                                           return put_string_body_exact_unchecked(o, p, cut,
                                                                                  read_end);
                                       });
        if (!ok)
            return false;
        p = cut;
    }
    return write_char(w, '"');
}

// The exact text's string, in place after growing the buffer if need be.
__attribute__((always_inline)) inline bool write_string_exact(Writer &w, const unsigned char *data,
                                                      uint32_t size, const unsigned char *read_end)
{
    if (size > kExactPiece)
        return write_long_string_exact(w, data, size, read_end);
    return w.put_in_place(2 + string_body_room(size), [data, size, read_end](char *o) {
        *o++ = '"';
        o = put_string_body_exact_unchecked(o, data, data + size, read_end);
        *o++ = '"';
        return o;
    });
}

template <bool kExact>
__attribute__((always_inline)) inline bool write_string(Writer &w, const unsigned char *data,
                                                uint32_t size, const unsigned char *read_end)
{
    return kExact ? write_string_exact(w, data, size, read_end)
                  : write_string(w, data, size, read_end);
}

// The exact text of a field other than a STRING.
__attribute__((always_inline)) inline bool write_scalar_exact(Writer &w, int type,
                                                      const unsigned char *data, uint32_t size)
{
    if (type == BLOB_FIELD_BINARY)
        return w.put_in_place(2 + base64_len(size), [data, size](char *o) {
            *o++ = '"';
            o = put_base64(o, data, size);
            *o++ = '"';
            return o;
        });
    return w.put_in_place(kScalarRoom, [type, data, size](char *o) {
        return o + format_scalar_exact(o, type, data, size);
    });
}

// put_scalar (the exact text with kExact).
template <bool kExact>
__attribute__((always_inline)) inline bool write_scalar(Writer &w, int type, const unsigned char *data,
                                                uint32_t size, const unsigned char *read_end)
{
    if (type == BLOB_FIELD_STRING)
        return write_string<kExact>(w, data, size, read_end);
    if (type >= BLOB_FIELD_INT8 && type <= BLOB_FIELD_INT64 && size >= kIntWidth[type] &&
        w.fits(kMaxIntText)) {
        w.advance(format_integer(w.cursor(), read_integer(type, data)));
        return true;
    }
    if (kExact)
        return write_scalar_exact(w, type, data, size);
    if (w.fits(kScalarRoom)) {
        w.advance(format_scalar(w.cursor(), type, data, size, w.printf_reals()));
        return true;
    }
    return w.through(
        [type, data, size](blob_json_buf *out) { put_scalar(out, type, data, size); });
}

__attribute__((always_inline)) inline bool open_container(Writer &w, bool object, bool pretty)
{
    if (!write_char(w, object ? '{' : '['))
        return false;
    w.deeper();
    return write_break(w, pretty);
}

__attribute__((always_inline)) inline bool close_container(Writer &w, bool object, bool pretty)
{
    w.shallower();
    return write_break(w, pretty) && write_char(w, object ? '}' : ']');
}

// Containers open at once, the converted field included. The walk keeps its
// own stack instead of recursing, so the process stack never limits it; a
// deeper tree makes the conversion fail (null result). JSON text read by the
// library nests at most 1024 levels, which leaves ample room for a blob
// holding such documents inside containers of its own. The saved entries
// take 6 bytes each (12 KiB in all).
constexpr int kMaxWalkNesting = 2048;
constexpr uint32_t kObjectBit = uint32_t{1} << 31;
constexpr uint32_t kPendingBit = uint32_t{1} << 30;

// Compact text writes a TABLE as an object before its keys are known (the
// form is "pending"): up to its first key that is no STRING, the object form
// is the array form with "{" for "[" and ":" for ",", appended in pieces of
// the same lengths, so the allocations are the same too. At such a key the
// table's bracket and colons are turned into the array form's and the walk
// goes on in array form; reading each key's type once more beforehand is
// saved. The offsets of the bracket and the colons of the pending tables
// are kept in a fixed stack; a table whose offsets find no room there has
// its remaining keys read ahead instead. Indented text differs between the
// two forms, so there the keys are always read ahead.
constexpr int kMaxMarks = 512;

// Writes the field at base; false when it nests too deeply or the
// accumulator failed (nothing more would be appended or allocated then).
// The default text has a walk for each layout; the exact text's one walk
// (kPretty unused) takes its layout from the accumulator.
template <bool kPretty, bool kExact>
bool write_tree(blob_json_buf *out, const unsigned char *base)
{
    const bool pretty = kExact ? out->pretty : kPretty;
    Writer w(out);
    uint32_t h = load_be32(base);
    int type = type_of_header(h);
    uint32_t limit = header_span(h);
    const unsigned char *const read_end = base + limit;
    if (!is_container_type(type))
        return write_scalar<kExact>(w, type, base + 4, limit - 4, read_end);

    // Each saved entry is an enclosing container's end, with kObjectBit set
    // when it is written as an object and kPendingBit while that form is
    // pending; ends stay below 2^24. saved_marks holds where its marks start.
    uint32_t saved[kMaxWalkNesting - 1];
    uint16_t saved_marks[kMaxWalkNesting - 1];
    uint32_t marks[kMaxMarks];
    int nmarks = 0;
    int depth = 0;
    uint32_t pos = 4;
    bool object = false;
    bool pending = false;
    int mark_base = 0;
    bool first = true;
    for (;;) {
        if (is_container_type(type)) {  // open the container whose payload starts at pos
            object = type == BLOB_FIELD_TABLE;
            pending = false;
            mark_base = nmarks;
            if (object) {
                if (!pretty && nmarks < kMaxMarks) {
                    pending = true;
                    marks[nmarks++] = static_cast<uint32_t>(w.used());
                } else {
                    object = keys_are_strings(base, pos, limit);
                }
            }
            first = true;
            if (!open_container(w, object, pretty))
                return false;
        }
        if (!has_field(pos, limit)) {
            if (!close_container(w, object, pretty))
                return false;
            if (depth == 0)
                return true;
            pos = pad_len(limit);
            nmarks = mark_base;
            const uint32_t e = saved[--depth];
            limit = e & kLenMask;
            object = (e & kObjectBit) != 0;
            pending = (e & kPendingBit) != 0;
            mark_base = saved_marks[depth];
            first = false;
            type = BLOB_FIELD_INVALID;
            continue;
        }
        if (!first && !(write_char(w, ',') && write_break(w, pretty)))
            return false;
        first = false;
        if (object) {
            h = load_be32(base + pos);
            if (pending) {
                const bool string_key = type_of_header(h) == BLOB_FIELD_STRING;
                if (!string_key ||
                    (nmarks == kMaxMarks && !keys_are_strings(base, pos, limit))) {
                    char *text = w.text();
                    text[marks[mark_base]] = '[';
                    for (int i = mark_base + 1; i < nmarks; ++i)
                        text[marks[i]] = ',';
                    object = false;
                    pending = false;
                    nmarks = mark_base;
                } else if (nmarks == kMaxMarks) {  // every key is a STRING
                    pending = false;
                    nmarks = mark_base;
                }
            }
        }
        if (object) {
            const uint32_t end = field_end(pos, h, limit);
            if (!write_string<kExact>(w, base + pos + 4, end - pos - 4, read_end))
                return false;
            if (pending)
                marks[nmarks++] = static_cast<uint32_t>(w.used());
            if (!write_char(w, ':'))
                return false;
            pos = pad_len(pos + header_span(h));
            if (!has_field(pos, limit)) {  // a last key without its value
                if (!write_scalar<kExact>(w, BLOB_FIELD_INVALID, nullptr, 0, read_end))
                    return false;
                type = BLOB_FIELD_INVALID;
                continue;
            }
        }
        h = load_be32(base + pos);
        type = type_of_header(h);
        const uint32_t end = field_end(pos, h, limit);
        if (is_container_type(type)) {
            if (depth == kMaxWalkNesting - 1)
                return false;
            saved[depth] = limit | (object ? kObjectBit : 0) | (pending ? kPendingBit : 0);
            saved_marks[depth++] = static_cast<uint16_t>(mark_base);
            limit = end;
            pos += 4;
        } else {
            if (!write_scalar<kExact>(w, type, base + pos + 4, end - pos - 4, read_end))
                return false;
            pos = pad_len(pos + header_span(h));
        }
    }
}

}  // namespace

char *blob_format_json_with_cb(const blob_field *field, int indent, bool exact)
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
    out.printf_reals = std::fegetround() != FE_TONEAREST;

    const auto *base = reinterpret_cast<const unsigned char *>(field);
    bool complete;
    if (exact)
        complete = write_tree<false, true>(&out, base);
    else
        complete = out.pretty ? write_tree<true, false>(&out, base) : write_tree<false, false>(&out, base);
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

char *blob_field_to_json_opts(const struct blob_field *field, unsigned flags)
{
    if (!field || (flags & ~(BLOB_JSON_PRETTY | BLOB_JSON_EXACT)) != 0)
        return nullptr;
    return vormak::blob_format_json_with_cb(field, (flags & BLOB_JSON_PRETTY) ? 0 : -1,
                                            (flags & BLOB_JSON_EXACT) != 0);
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
