// Blob to JSON text: the string escaper, the scalar writers and the field walk.
#include "vormak/blob_json.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "blob_json_internal.h"
#include "blob_layout.h"
#include "byte_order.h"
#include "ieee754_internal.h"
#include "number_format.h"
#include "profile.h"
#include "text_scan.h"
#include "text_toolkit.h"
#include "utf8.h"
#include "vormak/blob_field.h"
#include "vormak/ieee754.h"

namespace vormak {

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

// Writes the escape e (not 0, not kEnd) of byte c at dst, which has room for
// six bytes; gives the end of what it wrote.
inline char *put_escape(char *dst, unsigned char c, unsigned char e)
{
    if (e == 'u') {
        return put_unicode_escape(dst, c);
    }
    dst[0] = '\\';
    dst[1] = static_cast<char>(e);
    return dst + 2;
}

// ---- Plain bytes ----------------------------------------------------------
//
// The bytes a string writer stops at. The default text stops at every byte
// with an escape (NUL, the end, among them); the exact text also at every
// byte of 0x80 and above, whose sequences it checks.

template <bool kExact>
inline constexpr StopSet kTextStops = {0x20, kExact ? 0x80 : 0, {'"', '/', '\\'}, 3};

constexpr bool stops_match_escapes()
{
    for (unsigned c = 0; c < 256; ++c) {
        if (kStopTable<kTextStops<false>>[c] != (kEscape[c] != 0) ||
            kStopTable<kTextStops<true>>[c] != (c >= 0x80 || kEscape[c] != 0))
            return false;
    }
    return true;
}
static_assert(stops_match_escapes(), "the string writers stop at exactly the escaped bytes");

// Where a scan that may read up to read_end stops reading: at most 8 bytes
// past the text, which the room of a string body (string_body_room) covers.
inline const unsigned char *scan_limit(const unsigned char *end, const unsigned char *read_end)
{
    return read_end - end > 8 ? end + 8 : read_end;
}

// ---- The exact text's sequences --------------------------------------------
//
// The escapes are the same as the default text's; beyond them every maximal
// ill-formed UTF-8 subsequence becomes one U+FFFD, so the text is always
// valid UTF-8.

constexpr int kReplacementLen = static_cast<int>(sizeof kReplacementCharacter - 1);

// Copies the run of sequences at p, whose first byte is 0x80 or above, up
// to the next escape, run of ASCII or end, replacing the ill-formed ones;
// advances dst. Single plain ASCII bytes between sequences (spaces,
// punctuation) are copied here too; a run of four goes back to the scan.
inline const unsigned char *put_sequences_exact(char *&dst, const unsigned char *p,
                                                const unsigned char *end)
{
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
        const size_t run = utf8_well_formed_run(p, end);
        if (run != 0) {
            copy_bytes(dst, p, run);
            dst += run;
            p += run;
            continue;
        }
        size_t bad = 0;
        utf8_sequence(p, end, &bad);
        std::memcpy(dst, kReplacementCharacter, kReplacementLen);
        dst += kReplacementLen;
        p += bad;
    }
    return p;
}

// Where a run of sequences ended, in the source and in the text.
struct SequencesEnd {
    const unsigned char *p;
    char *dst;
};

// The exact text's run of sequences at p (put_sequences_exact), out of line,
// so that the string writer's loop stays small: most strings have no
// sequences.
__attribute__((noinline)) SequencesEnd put_sequences_bytes(char *dst, const unsigned char *p,
                                                           const unsigned char *end)
{
    p = put_sequences_exact(dst, p, end);
    return {p, dst};
}

// The exact text's run of sequences at p (put_sequences_bytes), with its
// well-formed runs taken 32 bytes at a time and its escapes written on the
// way where the CPU has the blocks (copy_well_formed32: up to the first
// NUL, end, or where the bytes go to put_sequences_bytes); gives end once
// the blocks reach the NUL or end, where nothing is left to write. read_end
// as for put_string_body. The choice is made once, as the library is loaded
// (an indirect function, which the GNU C library resolves), so that a
// string enters the blocks by one call.
#if VORMAK_UTF8_BLOCKS32 && defined(__GLIBC__)
using PutSequences = SequencesEnd(char *, const unsigned char *, const unsigned char *,
                                  const unsigned char *);

__attribute__((target("avx2"))) SequencesEnd put_sequences_blocks(char *dst, const unsigned char *p,
                                                                  const unsigned char *end,
                                                                  const unsigned char *read_end)
{
    p = copy_well_formed32<kTextStops<false>>(p, end, read_end, dst, [](unsigned char c, char *&o) {
        const unsigned char e = kEscape[c];
        if (e == kEnd)
            return false;
        o = put_escape(o, c, e);
        return true;
    });
    if (p == end || *p == 0)
        return {end, dst};
    if (*p < 0x80)
        return {p, dst};
    return put_sequences_bytes(dst, p, end);
}

SequencesEnd put_sequences_no_blocks(char *dst, const unsigned char *p, const unsigned char *end,
                                     const unsigned char *)
{
    return put_sequences_bytes(dst, p, end);
}

// The resolver, under a symbol name of its own that the attribute below can
// name (it keeps internal linkage); "used", as the compiler does not count
// that naming as a use. It runs while the library is relocated, before the
// sanitizers' run times start: it is not instrumented.
__attribute__((used, no_sanitize("address", "undefined"))) PutSequences *
resolve_put_sequences() __asm__("vormak_resolve_put_sequences");

__attribute__((used, no_sanitize("address", "undefined"))) PutSequences *resolve_put_sequences()
{
    return cpu_has_utf8_blocks32() ? put_sequences_blocks : put_sequences_no_blocks;
}

SequencesEnd put_sequences_out_of_line(char *dst, const unsigned char *p, const unsigned char *end,
                                       const unsigned char *read_end)
    __attribute__((ifunc("vormak_resolve_put_sequences")));
#else
SequencesEnd put_sequences_out_of_line(char *dst, const unsigned char *p, const unsigned char *end,
                                       const unsigned char *)
{
    return put_sequences_bytes(dst, p, end);
}
#endif

// ---- Sinks ----------------------------------------------------------------
//
// Where a writer's text goes. Each writer of the default text is written
// once against a sink; the walk hands it InPlace while the room for the
// writer's longest text is there, an Appender otherwise. Both give the same
// text and the same allocations.

// The longest piece a writer hands over at once: a scalar's text. A FLOAT32
// reads back below 2^129, so its "%f" text has at most 39 integer digits, a
// sign, a point and six decimals.
constexpr int kScalarRoom = kRealTextRoom;

template <bool kExact>
char *put_string_body_at(char *dst, const unsigned char *p, const unsigned char *end,
                         const unsigned char *read_end);

// Writes at a cursor, into room made beforehand for the writer's longest
// text, so that none of the appends it stands for would have grown the
// buffer.
struct InPlace {
    char *at;

    void put(char c) { *at++ = c; }
    // Plain bytes are copied while they are scanned.
    template <const StopSet &S>
    const unsigned char *plain_run(const unsigned char *p, const unsigned char *end,
                                   const unsigned char *read_end)
    {
        return copy_plain<S>(p, end, scan_limit(end, read_end), at);
    }
    // The exact text's runs of sequences, checked and copied; gives where
    // the scan goes on, or end once the body is written.
    const unsigned char *sequences(const unsigned char *p, const unsigned char *end,
                                   const unsigned char *read_end)
    {
        if constexpr (kScanBlocks) {
            const SequencesEnd e = put_sequences_out_of_line(at, p, end, read_end);
            at = e.dst;
            return e.p;
        }
        (void)read_end;
        return put_sequences_exact(at, p, end);
    }
    // A piece of at most kScalarRoom bytes that write(char *) writes; it
    // gives the end of what it wrote.
    template <class Write>
    void piece(Write write)
    {
        at = write(at);
    }
    // A string body (put_string_body), by a function of its own that keeps
    // the cursor in a register.
    template <bool kExact>
    void string_body(const unsigned char *p, const unsigned char *end,
                     const unsigned char *read_end)
    {
        at = put_string_body_at<kExact>(at, p, end, read_end);
    }
};

// Appends each piece through the accumulator, a run of plain bytes whole, so
// that the buffer grows exactly as these appends make it grow. After a failed
// growth the accumulator's failed state takes the remaining appends.
struct Appender {
    text_buf *out;

    void put(char c) { text_puts(out, &c, 1); }
    template <const StopSet &S>
    const unsigned char *plain_run(const unsigned char *p, const unsigned char *end,
                                   const unsigned char *)
    {
        const unsigned char *const run = p;
        p = scan_plain<S>(p, end, end);
        text_puts(out, reinterpret_cast<const char *>(run), static_cast<int>(p - run));
        return p;
    }
    template <class Write>
    void piece(Write write)
    {
        char buf[kScalarRoom];
        text_puts(out, buf, static_cast<int>(write(buf) - buf));
    }
    template <bool kExact>
    void string_body(const unsigned char *p, const unsigned char *end,
                     const unsigned char *read_end);
};

// ---- Strings ----------------------------------------------------------------

// The string body of the bytes from p up to the first NUL, or up to end when
// there is none: runs of plain bytes whole, each escape on its own; in the
// exact text (kExact) also the runs of sequences, checked. read_end: where
// reads end (at or past end; see scan_limit).
template <bool kExact, class Sink>
__attribute__((always_inline)) inline void put_string_body(Sink &sink, const unsigned char *p,
                                                           const unsigned char *end,
                                                           const unsigned char *read_end)
{
    for (;;) {
        p = sink.template plain_run<kTextStops<kExact>>(p, end, read_end);
        if (p == end)
            return;
        const unsigned char c = *p;
        const unsigned char e = kEscape[c];
        if (e == kEnd)
            return;
        if constexpr (kExact) {
            // The exact text's other stops without an escape: 0x80 and up.
            if (e == 0) {
                p = sink.sequences(p, end, read_end);
                if (p == end)
                    return;
                continue;
            }
        }
        sink.piece([c, e](char *o) { return put_escape(o, c, e); });
        ++p;
    }
}

// The default text's quoted string.
template <class Sink>
void put_string(Sink &sink, const unsigned char *p, const unsigned char *end,
                const unsigned char *read_end)
{
    sink.put('"');
    sink.template string_body<false>(p, end, read_end);
    sink.put('"');
}

template <bool kExact>
__attribute__((noinline)) char *put_string_body_at(char *dst, const unsigned char *p,
                                                   const unsigned char *end,
                                                   const unsigned char *read_end)
{
    InPlace sink{dst};
    put_string_body<kExact>(sink, p, end, read_end);
    return sink.at;
}

template <bool kExact>
void Appender::string_body(const unsigned char *p, const unsigned char *end,
                           const unsigned char *read_end)
{
    put_string_body<kExact>(*this, p, end, read_end);
}

// Room a string body of size source bytes needs in place: six bytes per
// source byte at most (a replaced byte of the exact text writes 3), and the
// scan may store up to 8 bytes past the text.
constexpr size_t string_body_room(size_t size)
{
    return 6 * size + 8;
}

// The exact text's string body at dst, which has string_body_room(end - p)
// bytes; gives the end of the text.
inline char *put_string_body_exact(char *dst, const unsigned char *p, const unsigned char *end,
                                   const unsigned char *read_end)
{
    return put_string_body_at<true>(dst, p, end, read_end);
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

void append_json_string(text_buf *out, const char *str, size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(str);
    Appender sink{out};
    put_string(sink, p, p + size, p + size);
}

namespace {

// ---- Scalars ------------------------------------------------------------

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

// Payload width of an integer type.
inline uint32_t int_width(int type)
{
    return static_cast<uint32_t>(kFixedWidth[type]);
}

// The value of an integer field whose payload holds its whole width.
inline int64_t read_integer(int type, const unsigned char *data)
{
    switch (type) {
    case BLOB_FIELD_INT8: return static_cast<int8_t>(data[0]);
    case BLOB_FIELD_INT16: return static_cast<int16_t>(load_be16(data));
    case BLOB_FIELD_INT32: return static_cast<int32_t>(load_be32(data));
    default: return static_cast<int64_t>(load_be64(data));
    }
}

// How a text writes the reals, and the types without a JSON value of their
// own (BINARY in the default text, which writes it apart in the exact one;
// INVALID and the codes above TABLE). Each gets the value of a real widened
// to double.

// The default text: "%f" of a FLOAT32, "%e" of a FLOAT64, nothing for the
// types without a value but INVALID.
struct DefaultScalars {
    bool printf_reals;

    int float32(char *buf, double d) const { return format_float32(buf, d, printf_reals); }
    int float64(char *buf, double d) const { return format_float64(buf, d, printf_reals); }
    static int no_value(char *) { return 0; }
};

// The exact text: reals in their shortest form (a FLOAT32 as the value
// blob_field_get_real reads: rounded to single), null for every type without
// a value.
struct ExactScalars {
    static int float32(char *buf, double d) { return format_shortest(buf, to_single(d)); }
    static int float64(char *buf, double d) { return format_shortest(buf, d); }
    static int no_value(char *buf) { return format_null(buf); }
};

// Text of a non-container field other than a STRING (and, in the exact
// text, other than a BINARY) into buf, in the text of Scalars. A numeric
// payload shorter than its type's width comes only from an image not built
// by the library: it is written as null, so nothing past the payload is read
// and the text stays JSON.
template <class Scalars>
int format_scalar(char *buf, int type, const unsigned char *data, uint32_t size,
                  const Scalars &scalars)
{
    switch (type) {
    case BLOB_FIELD_INVALID: return format_null(buf);
    case BLOB_FIELD_INT8:
    case BLOB_FIELD_INT16:
    case BLOB_FIELD_INT32:
    case BLOB_FIELD_INT64:
        return size < int_width(type) ? format_null(buf)
                                      : format_integer(buf, read_integer(type, data));
    case BLOB_FIELD_FLOAT32:
        return size < 4 ? format_null(buf) : scalars.float32(buf, unpack_f32_bits(load_be32(data)));
    case BLOB_FIELD_FLOAT64:
        return size < 8 ? format_null(buf) : scalars.float64(buf, unpack_f64_bits(load_be64(data)));
    default: return scalars.no_value(buf);
    }
}

// An integer type whose payload holds the type's whole width.
inline bool is_whole_integer(int type, uint32_t size)
{
    return is_integer_type(type) && size >= int_width(type);
}

// The default text of a field other than a container, through the sink.
template <class Sink>
void put_value(Sink &sink, int type, const unsigned char *data, uint32_t size,
               const unsigned char *read_end, bool printf_reals)
{
    if (type == BLOB_FIELD_STRING)
        put_string(sink, data, data + size, read_end);
    else
        sink.piece([=](char *o) {
            return o + format_scalar(o, type, data, size, DefaultScalars{printf_reals});
        });
}

// put_value in place at dst, which has 2 + string_body_room(size) bytes for
// a STRING and kScalarRoom for the others; gives the end of the text.
char *put_value_in_place(char *dst, int type, const unsigned char *data, uint32_t size,
                         const unsigned char *read_end, bool printf_reals)
{
    InPlace sink{dst};
    put_value(sink, type, data, size, read_end, printf_reals);
    return sink.at;
}

// put_value through the accumulator: the walk's slow path, out of line.
__attribute__((noinline)) void append_value(json_conversion *out, int type,
                                            const unsigned char *data, uint32_t size)
{
    Appender sink{&out->buf};
    put_value(sink, type, data, size, data + size, out->printf_reals);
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
// when it goes. A piece of text of at most len bytes that fits() is written
// in place: the appends it stands for would all end below `alloc`, so none
// of them would grow the buffer, and the allocations stay exactly those of
// text_puts. Anything else goes through the accumulator itself (`through`),
// with the state handed over and taken back, or makes its room first as an
// append of its length would (`reserve`).
class Writer {
public:
    explicit Writer(json_conversion *out) : out_(out) { load(); }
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

    // Room for len bytes, grown as text_puts grows it for an append of len
    // bytes; false once the accumulator has failed.
    bool reserve(size_t len) { return fits(len) || grow(len); }

    // Runs put(cursor), which writes at most room bytes in place and returns
    // the end of what it wrote, after reserve(room) (the exact text's
    // pieces); false once the accumulator has failed.
    template <class Put>
    bool put_in_place(size_t room, Put put)
    {
        if (!reserve(room))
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
        return !out_->buf.failed;
    }

private:
    // Out of line, so that the walk's state stays in registers around it.
    __attribute__((noinline)) bool grow(size_t room)
    {
        store();
        const bool grown = text_grow(&out_->buf, static_cast<int64_t>(room));
        load();
        return grown;
    }

    void store()
    {
        out_->buf.text = text_;
        out_->buf.used = used_;
        out_->buf.alloc = alloc_;
        out_->indent = indent_;
    }

    void load()
    {
        text_ = out_->buf.text;
        used_ = out_->buf.used;
        alloc_ = out_->buf.alloc;
        indent_ = out_->indent;
        printf_reals_ = out_->printf_reals;
    }

    json_conversion *out_;
    char *text_;
    int32_t used_;
    int32_t indent_;
    int32_t alloc_;
    bool printf_reals_;
};

// The walk's writers. Each returns false once the accumulator has failed
// (nothing more would be appended or allocated then). Those that take the
// Writer are forced inline, which keeps the Writer out of memory; what they
// call for the long work and the slow paths is out of line.

// One character (a bracket, ",", ":").
__attribute__((always_inline)) inline bool write_char(Writer &w, char c)
{
    if (!w.reserve(1))
        return false;
    w.put(c);
    return true;
}

// add_separator, out of line: the line break's slow path.
__attribute__((noinline)) void append_line_break(json_conversion *out)
{
    add_separator(out);
}

// add_separator; pretty is a constant in every walk.
__attribute__((always_inline)) inline bool write_break(Writer &w, bool pretty)
{
    if (!pretty)
        return true;
    if (w.fits(kMaxLineBreak)) {
        std::memcpy(w.cursor(), kLineBreak, kMaxLineBreak);
        w.advance(line_break_len(w.indent()));
        return true;
    }
    return w.through(append_line_break);
}

// The default text of a field other than a container.
__attribute__((always_inline)) inline bool write_value_default(Writer &w, int type,
                                                               const unsigned char *data,
                                                               uint32_t size,
                                                               const unsigned char *read_end)
{
    const size_t room = type == BLOB_FIELD_STRING ? 2 + string_body_room(size) : kScalarRoom;
    if (w.fits(room)) {
        w.advance_to(put_value_in_place(w.cursor(), type, data, size, read_end, w.printf_reals()));
        return true;
    }
    return w.through([=](json_conversion *out) { append_value(out, type, data, size); });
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
        const unsigned char *cut =
            static_cast<size_t>(end - p) > kExactPiece ? p + kExactPiece : end;
        for (int i = 0; i < 3 && cut < end && (*cut & 0xC0) == 0x80; ++i)
            ++cut;
        const bool ok = w.put_in_place(
            string_body_room(static_cast<size_t>(cut - p)),
            [p, cut, read_end](char *o) { return put_string_body_exact(o, p, cut, read_end); });
        if (!ok)
            return false;
        p = cut;
    }
    return write_char(w, '"');
}

// The exact text of a field other than a container, in place after growing
// the buffer if need be.
__attribute__((always_inline)) inline bool write_value_exact(Writer &w, int type,
                                                             const unsigned char *data,
                                                             uint32_t size,
                                                             const unsigned char *read_end)
{
    if (type == BLOB_FIELD_STRING) {
        if (size > kExactPiece)
            return write_long_string_exact(w, data, size, read_end);
        return w.put_in_place(2 + string_body_room(size), [data, size, read_end](char *o) {
            *o++ = '"';
            o = put_string_body_exact(o, data, data + size, read_end);
            *o++ = '"';
            return o;
        });
    }
    if (type == BLOB_FIELD_BINARY)
        return w.put_in_place(2 + base64_len(size), [data, size](char *o) {
            *o++ = '"';
            o = put_base64(o, data, size);
            *o++ = '"';
            return o;
        });
    return w.put_in_place(kScalarRoom, [type, data, size](char *o) {
        return o + format_scalar(o, type, data, size, ExactScalars{});
    });
}

// A field other than a container, in the default or (exact) the exact
// text. Integers, the commonest scalars, are written here whenever the
// longest integer text fits; both texts write them alike.
__attribute__((always_inline)) inline bool write_value(Writer &w, bool exact, int type,
                                                       const unsigned char *data, uint32_t size,
                                                       const unsigned char *read_end)
{
    if (is_whole_integer(type, size) && w.fits(kMaxIntText)) {
        w.advance(format_integer(w.cursor(), read_integer(type, data)));
        return true;
    }
    return exact ? write_value_exact(w, type, data, size, read_end)
                 : write_value_default(w, type, data, size, read_end);
}

// Containers open at once, the converted field included. The walk keeps its
// own stack instead of recursing, so the process stack never limits it; a
// deeper tree makes the conversion fail (null result). JSON text read by the
// library nests at most 1024 levels, which leaves ample room for a blob
// holding such documents inside containers of its own.
constexpr int kMaxWalkNesting = 2048;

// Compact text writes a TABLE as an object before its keys are known (the
// form is "pending"): up to its first key that is no STRING, the object form
// is the array form with "{" for "[" and ":" for ",", appended in pieces of
// the same lengths, so the allocations are the same too. At such a key the
// table's bracket and colons are turned into the array form's and the walk
// goes on in array form; reading each key's type once more beforehand is
// saved. The offsets of the bracket and the colons of the pending tables
// are kept in a fixed stack (Marks); a table whose offsets find no room
// there has its remaining keys read ahead instead. Indented text differs
// between the two forms, so there the keys are always read ahead.
constexpr int kMaxMarks = 512;

// The form a container is written in: kArrayForm, kObjectForm, or, while an
// object's form is pending, the index of its first mark.
constexpr uint16_t kArrayForm = 0xFFFF;
constexpr uint16_t kObjectForm = 0xFFFE;

// An open container: where its fields end (below 2^24) and its form. Six
// bytes, so that the saved frames of the deepest walk take 12 KiB.
struct __attribute__((packed, aligned(2))) Frame {
    uint32_t end;
    uint16_t form;

    bool object() const { return form != kArrayForm; }
    bool pending() const { return form < kMaxMarks; }
};

// Where the brackets and colons of the pending tables stand in the text,
// the innermost table's last.
struct Marks {
    uint32_t at[kMaxMarks];
    int count = 0;

    bool full() const { return count == kMaxMarks; }
    void add(int32_t offset) { at[count++] = static_cast<uint32_t>(offset); }
};

// Opens the container whose fields run from pos to f.end: picks its form,
// then writes its bracket and the line break.
__attribute__((always_inline)) inline bool open_container(Writer &w, Frame &f, int type,
                                                          const unsigned char *base, uint32_t pos,
                                                          Marks &marks, bool pretty)
{
    f.form = kArrayForm;
    if (type == BLOB_FIELD_TABLE) {
        if (!pretty && !marks.full()) {
            f.form = static_cast<uint16_t>(marks.count);
            marks.add(w.used());
        } else if (keys_are_strings(base, pos, f.end)) {
            f.form = kObjectForm;
        }
    }
    if (!write_char(w, f.object() ? '{' : '['))
        return false;
    w.deeper();
    return write_break(w, pretty);
}

__attribute__((always_inline)) inline bool close_container(Writer &w, const Frame &f, bool pretty)
{
    w.shallower();
    return write_break(w, pretty) && write_char(w, f.object() ? '}' : ']');
}

// At the key (header key, at pos) of a table whose form is pending: a key
// that is no STRING turns the table into the array form from here on (its
// bracket and its colons so far become the array form's); with the marks
// full, the remaining keys are read ahead instead to settle the form. The
// table's marks go once its form is settled.
inline void settle_form(Frame &f, Marks &marks, char *text, uint32_t key, const unsigned char *base,
                        uint32_t pos)
{
    const bool string_key = type_of_header(key) == BLOB_FIELD_STRING;
    if (string_key && !marks.full())
        return;
    if (!string_key || !keys_are_strings(base, pos, f.end)) {
        text[marks.at[f.form]] = '[';
        for (int i = f.form + 1; i < marks.count; ++i)
            text[marks.at[i]] = ',';
        marks.count = f.form;
        f.form = kArrayForm;
    } else {
        marks.count = f.form;
        f.form = kObjectForm;
    }
}

// An object's key (header key, at pos) and its colon, whose offset is marked
// while the form is pending.
__attribute__((always_inline)) inline bool write_key(Writer &w, bool exact, const Frame &f,
                                                     Marks &marks, const unsigned char *base,
                                                     uint32_t pos, uint32_t key,
                                                     const unsigned char *read_end)
{
    const uint32_t end = field_end(pos, key, f.end);
    if (!write_value(w, exact, BLOB_FIELD_STRING, base + pos + 4, end - pos - 4, read_end))
        return false;
    if (f.pending())
        marks.add(w.used());
    return write_char(w, ':');
}

// Writes the field at base, in the exact text or the default one; false
// when it nests too deeply or the accumulator failed. The fast profile has a
// walk for each text (kExact, which exact agrees with) and each layout
// (kPretty); the small profile's one walk reads both at run time.
template <bool kPretty, bool kExact>
bool write_tree(json_conversion *out, const unsigned char *base, bool exact)
{
    if constexpr (!kSmallProfile)
        exact = kExact;
    const bool pretty = kSmallProfile ? out->pretty : kPretty;
    Writer w(out);
    const uint32_t root = load_be32(base);
    const int root_type = type_of_header(root);
    Frame cur{header_span(root), kArrayForm};
    const unsigned char *const read_end = base + cur.end;
    if (!is_container_type(root_type))
        return write_value(w, exact, root_type, base + 4, cur.end - 4, read_end);

    Frame saved[kMaxWalkNesting - 1];
    int depth = 0;
    Marks marks;
    uint32_t pos = 4;
    if (!open_container(w, cur, root_type, base, pos, marks, pretty))
        return false;
    bool first = true;
    for (;;) {
        if (!has_field(pos, cur.end)) {
            if (!close_container(w, cur, pretty))
                return false;
            if (depth == 0)
                return true;
            if (cur.pending())
                marks.count = cur.form;
            pos = pad_len(cur.end);
            cur = saved[--depth];
            first = false;
            continue;
        }
        if (!first && !(write_char(w, ',') && write_break(w, pretty)))
            return false;
        first = false;
        if (cur.object()) {
            const uint32_t key = load_be32(base + pos);
            if (cur.pending())
                settle_form(cur, marks, w.text(), key, base, pos);
            if (cur.object()) {
                if (!write_key(w, exact, cur, marks, base, pos, key, read_end))
                    return false;
                pos = pad_len(pos + header_span(key));
                if (!has_field(pos, cur.end)) {  // a last key without its value
                    if (!write_value(w, exact, BLOB_FIELD_INVALID, nullptr, 0, read_end))
                        return false;
                    continue;
                }
            }
        }
        const uint32_t h = load_be32(base + pos);
        const int type = type_of_header(h);
        const uint32_t end = field_end(pos, h, cur.end);
        if (is_container_type(type)) {
            if (depth == kMaxWalkNesting - 1)
                return false;
            saved[depth++] = cur;
            cur.end = end;
            pos += 4;
            if (!open_container(w, cur, type, base, pos, marks, pretty))
                return false;
            first = true;
        } else {
            if (!write_value(w, exact, type, base + pos + 4, end - pos - 4, read_end))
                return false;
            pos = pad_len(pos + header_span(h));
        }
    }
}

}  // namespace

char *field_json_text(const blob_field *field, int indent, bool exact)
{
    const int data_len = blob_field_data_len(field);
    json_conversion out{};
    // A raw length below 4 (only in foreign images) counts as no payload.
    out.buf.alloc = data_len > 0 ? data_len : 0;
    out.buf.text = static_cast<char *>(std::malloc(static_cast<size_t>(out.buf.alloc)));
    if (!out.buf.text && out.buf.alloc > 0)
        return nullptr;
    out.pretty = indent >= 0;
    out.indent = out.pretty ? indent : 0;
    out.printf_reals = std::fegetround() != FE_TONEAREST;

    const auto *base = reinterpret_cast<const unsigned char *>(field);
    bool complete;
    if (kSmallProfile)
        complete = write_tree<false, false>(&out, base, exact);
    else if (exact)
        complete = out.pretty ? write_tree<true, true>(&out, base, true)
                              : write_tree<false, true>(&out, base, true);
    else
        complete = out.pretty ? write_tree<true, false>(&out, base, false)
                              : write_tree<false, false>(&out, base, false);
    if (!complete || out.buf.failed || out.buf.alloc == 0) {
        std::free(out.buf.text);
        return nullptr;
    }
    auto *text =
        static_cast<char *>(std::realloc(out.buf.text, static_cast<size_t>(out.buf.used) + 1));
    if (!text) {
        std::free(out.buf.text);
        return nullptr;
    }
    text[out.buf.used] = '\0';
    return text;
}

}  // namespace vormak

char *blob_field_to_json(const struct blob_field *f)
{
    return vormak::field_json_text(f, -1);
}

char *blob_field_to_json_opts(const struct blob_field *field, unsigned flags)
{
    if (!field || (flags & ~(BLOB_JSON_PRETTY | BLOB_JSON_EXACT)) != 0)
        return nullptr;
    return vormak::field_json_text(field, (flags & BLOB_JSON_PRETTY) ? 0 : -1,
                                   (flags & BLOB_JSON_EXACT) != 0);
}
