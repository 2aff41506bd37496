// The callback-driven JSON encoder: walks a caller's value tree through the
// callbacks of a JsonEncoder and writes JSON text straight into one output
// block, reserving room once per value so that the writers run unchecked.
#include "vormak/json_encode.h"

#include <array>
#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "json_encode_internal.h"
#include "json_messages.h"
#include "number_format.h"
#include "profile.h"
#include "text_scan.h"
#include "text_toolkit.h"
#include "utf8.h"

namespace vormak {
namespace {

// The messages (json_messages.h): matched byte for byte by callers.
using namespace encode_messages;

// Room reserved before each value: the name's quotation marks and colon, and
// the longest literal, number or opening bracket with its line feed.
constexpr size_t kValueReserve = 258;
// Longest output of one input byte in either escaper.
constexpr size_t kEscapeFactor = 6;
constexpr double kExponentThreshold = 1e16;

// Two-character escapes, indexed by class: the pair for class c stands at
// positions c and c + 1.
constexpr char g_escapeChars[] = "0123456789\\b\\t\\n\\f\\r\\\"\\\\\\/";

// Byte classes of ASCII-only escaping.
enum : uint8_t {
    kClassNul = 0,
    kClassCopy = 1,
    kClassLead2 = 2,
    kClassLead3 = 3,
    kClassLead4 = 4,
    kClassLead5 = 5,
    kClassLead6 = 6,
    kClassBackspace = 10,
    kClassTab = 12,
    kClassNewline = 14,
    kClassFormFeed = 16,
    kClassReturn = 18,
    kClassQuote = 20,
    kClassBackslash = 22,
    kClassSlash = 24,
    kClassHtml = 29,
    kClassControl = 30,
};

using ClassTable = std::array<uint8_t, 256>;

constexpr ClassTable make_ascii_output_table()
{
    ClassTable t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t c = kClassCopy;
        if (b == 0) {
            c = kClassNul;
        } else if (b < 0x20) {
            c = kClassControl;
        } else if (b >= 0xC0 && b <= 0xDF) {
            c = kClassLead2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = kClassLead3;
        } else if (b >= 0xF0 && b <= 0xF7) {
            c = kClassLead4;
        } else if (b >= 0xF8 && b <= 0xFB) {
            c = kClassLead5;
        } else if (b == 0xFC || b == 0xFD) {
            c = kClassLead6;
        }
        t[b] = c;
    }
    t[0x08] = kClassBackspace;
    t[0x09] = kClassTab;
    t[0x0A] = kClassNewline;
    t[0x0C] = kClassFormFeed;
    t[0x0D] = kClassReturn;
    t['"'] = kClassQuote;
    t['\\'] = kClassBackslash;
    t['/'] = kClassSlash;
    t['&'] = kClassHtml;
    t['<'] = kClassHtml;
    t['>'] = kClassHtml;
    return t;
}

constexpr ClassTable g_asciiOutputTable = make_ascii_output_table();

// The classes an escaping acts on, with its settings folded in: the solidus
// and the HTML characters become plain copies or escapes, NUL and the HTML
// characters share the \u escape of the control bytes, and pass-through
// escaping copies every byte from 0x80 up.
constexpr ClassTable make_action_table(bool validated, bool slash, bool html)
{
    ClassTable t = g_asciiOutputTable;
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t &c = t[b];
        if (c == kClassNul) {
            c = kClassControl;
        } else if (c == kClassSlash && !slash) {
            c = kClassCopy;
        } else if (c == kClassHtml) {
            c = html ? kClassControl : kClassCopy;
        } else if (b >= 0x80 && !validated) {
            c = kClassCopy;
        }
    }
    return t;
}

// The bytes an escaping does not copy as they are, as the scanner's stop set:
// the control bytes, the quotation mark and the backslash always; the solidus
// and the HTML characters when escaped; every byte from 0x80 up when
// validated. Such a stop may still be a byte the table copies: one that leads
// no sequence, which well-formed text never has where a character starts.
constexpr StopSet make_stops(bool validated, bool slash, bool html)
{
    StopSet s{0x20, static_cast<uint8_t>(validated ? 0x80 : 0), {'"', '\\'}, 2};
    if (slash)
        s.bytes[s.count++] = '/';
    if (html) {
        s.bytes[s.count++] = '&';
        s.bytes[s.count++] = '<';
        s.bytes[s.count++] = '>';
    }
    return s;
}

// One escaping, the three settings of a call as one compile-time value: its
// action table and the bytes its scan stops at.
template <bool kValidated, bool kSlash, bool kHtml>
struct Escaping {
    static constexpr bool validated = kValidated;
    static constexpr bool anySwitches = kSlash || kHtml;
    static constexpr ClassTable table = make_action_table(kValidated, kSlash, kHtml);
    static constexpr StopSet stops = make_stops(kValidated, kSlash, kHtml);
};

// Every byte the table does not copy stops the scan.
template <class E>
constexpr bool stops_cover_table()
{
    for (unsigned b = 0; b < 256; ++b) {
        if (E::table[b] != kClassCopy && !kStopTable<E::stops>[b])
            return false;
        if (E::table[b] == kClassCopy && kStopTable<E::stops>[b] && b < 0x80)
            return false;
    }
    return true;
}

// The escapings of the record's default settings: neither the solidus nor
// the HTML characters escaped.
using PassThrough = Escaping<false, false, false>;
using AsciiOnly = Escaping<true, false, false>;

static_assert(PassThrough::table['"'] == kClassQuote && PassThrough::table[0x1F] == kClassControl,
              "the quotation mark and the control bytes are escaped in every setting");
static_assert(PassThrough::table['/'] == kClassCopy &&
                  Escaping<false, true, false>::table['/'] == kClassSlash,
              "the solidus is escaped only when escapeSlash asks for it");
static_assert(PassThrough::table[0xC3] == kClassCopy && AsciiOnly::table[0xC3] == kClassLead2,
              "only ASCII-only escaping reads UTF-8 sequences");
static_assert(stops_cover_table<PassThrough>() && stops_cover_table<AsciiOnly>() &&
                  stops_cover_table<Escaping<true, true, true>>() &&
                  stops_cover_table<Escaping<false, true, true>>(),
              "the scan stops at the bytes the table escapes or reads, and only there");

// Runs f(E{}) for the escaping E of a call's settings, validated or not: the
// one place where the record's settings become the compile-time escaping.
template <class F>
decltype(auto) with_escaping(const JsonEncoder *encoder, bool validated, F f)
{
    const int setting =
        (validated ? 4 : 0) + (encoder->escapeSlash ? 2 : 0) + (encoder->escapeHtml ? 1 : 0);
    switch (setting) {
    case 0: return f(Escaping<false, false, false>{});
    case 1: return f(Escaping<false, false, true>{});
    case 2: return f(Escaping<false, true, false>{});
    case 3: return f(Escaping<false, true, true>{});
    case 4: return f(Escaping<true, false, false>{});
    case 5: return f(Escaping<true, false, true>{});
    case 6: return f(Escaping<true, true, false>{});
    default: return f(Escaping<true, true, true>{});
    }
}

// Records a failure unless one is recorded already: a run keeps its first.
inline void fail(JsonEncoder *encoder, const char *message, void *object)
{
    if (encoder->errorMessage == nullptr) {
        encoder->errorMessage = message;
        encoder->errorObject = object;
    }
}

// A growth that cannot be made. The record no longer reaches the block, so a
// heap block is released here: a failed call leaks nothing.
void reserve_failed(JsonEncoder *encoder, char *old_block, bool old_on_heap)
{
    if (old_on_heap && old_block != nullptr) {
        encoder->freeFunc(old_block);
    }
    encoder->outStart = nullptr;
    encoder->outCursor = nullptr;
    encoder->outEnd = nullptr;
    encoder->errorMessage = kReserveFailed;
    encoder->errorObject = nullptr;
}

// The walk writes through its own copy of the cursor, cur, kept in a
// register across the callbacks: it stores outCursor after every write, so
// that the two are always equal, but never reads it back after a callback.
// Only a growth moves the text, and cur with it.

// Reserves n bytes at cur; false when the growth failed.
inline bool reserve(JsonEncoder *encoder, char *&cur, size_t n)
{
    if (static_cast<size_t>(encoder->outEnd - cur) < n) {
        Buffer_Realloc(encoder, n);
        cur = encoder->outCursor;
        return encoder->errorMessage == nullptr;
    }
    return true;
}

// Reserves base + 6 x count bytes. A size that does not fit in size_t fails
// like a growth, so no write can pass the end of the block.
inline bool reserve_escaped(JsonEncoder *encoder, char *&cur, size_t base, size_t count)
{
    if (count > (SIZE_MAX - base) / kEscapeFactor) {
        reserve_failed(encoder, encoder->outStart, encoder->outOnHeap != 0);
        cur = nullptr;
        return false;
    }
    return reserve(encoder, cur, base + kEscapeFactor * count);
}

// The reservation before a value, 258 + 6 x nameLength bytes, with one test
// on the fast path: a length whose reservation would not fit in size_t is
// sent to the slow path together with a block short of room.
inline bool reserve_value(JsonEncoder *encoder, char *&cur, size_t nameLength)
{
    constexpr size_t kMaxLength = (SIZE_MAX - kValueReserve) / kEscapeFactor;
    const size_t need = kValueReserve + kEscapeFactor * nameLength;
    const size_t room = static_cast<size_t>(encoder->outEnd - cur);
    if (__builtin_expect((room < need) | (nameLength > kMaxLength), 0)) {
        return reserve_escaped(encoder, cur, kValueReserve, nameLength);
    }
    return true;
}

// Reserves fixed bytes plus the indentation of level at width spaces per
// level; false on failure.
bool reserve_punctuation(JsonEncoder *encoder, char *&cur, size_t fixed, int level, size_t width)
{
    size_t spaces = 0;
    if ((width > 0 && level > 0 &&
         __builtin_mul_overflow(static_cast<size_t>(level), width, &spaces)) ||
        spaces > SIZE_MAX - fixed) {
        reserve_failed(encoder, encoder->outStart, encoder->outOnHeap != 0);
        cur = nullptr;
        return false;
    }
    return reserve(encoder, cur, fixed + spaces);
}

// The literals null, true and false, by kind, each copied as a whole word
// (the bytes past it are scratch within the room reserved before the value).
constexpr char g_literals[3][8] = {"null", "true", "false"};

inline char *write_literal(char *out, const char *word, size_t length)
{
    std::memcpy(out, word, 8);
    return out + length;
}

// Decimal digits of v, no leading zeros. Out of line for the same reason as
// write_double below.
__attribute__((noinline)) char *write_unsigned(char *out, uint64_t v)
{
    return put_digits(out, v);
}

// The same for 32-bit values, inline and without a loop: the common
// integer. Its scratch bytes lie within the room reserved before the value.
__attribute__((always_inline)) inline char *write_unsigned32(char *out, uint32_t v)
{
    return put_digits32_wide(out, v);
}

// The magnitude of a signed value in unsigned arithmetic of the same width,
// so that the most negative value comes out right.
template <typename Signed, typename Unsigned>
inline char *write_signed(char *out, Signed v)
{
    Unsigned magnitude = static_cast<Unsigned>(v);
    if (v < 0) {
        *out++ = '-';
        magnitude = static_cast<Unsigned>(0) - magnitude;
    }
    if (sizeof(Unsigned) == sizeof(uint32_t)) {
        return write_unsigned32(out, static_cast<uint32_t>(magnitude));
    }
    return write_unsigned(out, magnitude);
}

// The digits of a fraction below 10^15 backwards from end, without its
// leading zeros: the low eight and the rest, each in 32-bit arithmetic.
inline void put_fraction_backwards(char *end, uint64_t frac)
{
    constexpr uint64_t kHalf = 100000000;
    const uint64_t high = frac / kHalf;
    put_digits_backwards(end, frac - high * kHalf);
    if (high != 0) {
        put_digits_backwards(end - 8, high);
    }
}

// Fixed-point text of a finite double with places digits after the point
// (trailing zeros dropped, at least one digit), or the "%.15e" form above
// 10^16. All rounding arithmetic is in doubles, so the fraction shows what the
// double really holds. Kept out of line: inlined into encode, its divisions by
// constants were compiled as hardware divisions, as in code laid out cold.
__attribute__((noinline)) char *write_double(char *out, size_t room, double value, unsigned places)
{
    double v = value;
    const bool negative = v < 0;  // negative zero counts as not negative
    if (negative) {
        v = -v;
    }
    if (v > kExponentThreshold) {
        // "%.15e" in the "C" locale; printf itself in another rounding mode.
        char text[vormak::kRealTextRoom];
        const int n = std::fegetround() == FE_TONEAREST
                          ? vormak::format_exponent(text, value, 15)
                          : vormak::format_exponent_by_printf(text, value, 15);
        const size_t len = n < 0                           ? 0
                           : static_cast<size_t>(n) < room ? static_cast<size_t>(n)
                                                           : room - 1;
        std::memcpy(out, text, len);
        return out + len;
    }
    uint64_t whole = static_cast<uint64_t>(v);
    if (negative) {
        *out++ = '-';
    }
    if (places == 0) {
        const double diff = v - static_cast<double>(whole);
        if (diff > 0.5 || (diff == 0.5 && (whole & 1) != 0)) {
            ++whole;  // a tie goes to the even neighbour
        }
        return write_unsigned(out, whole);
    }
    const double scaled = (v - static_cast<double>(whole)) * kPow10Double[places];
    uint64_t frac = static_cast<uint64_t>(scaled);
    const double diff = scaled - static_cast<double>(frac);
    if (diff > 0.5 || (diff == 0.5 && (frac == 0 || (frac & 1) != 0))) {
        ++frac;  // a tie goes to the even neighbour, but 0 is raised to 1
    }
    if (frac >= kPow10U64[places]) {
        frac = 0;
        ++whole;
    }
    out = write_unsigned(out, whole);
    *out++ = '.';
    if (frac == 0) {
        *out++ = '0';
        return out;
    }
    unsigned digits = places;
    while (frac % 10 == 0) {
        frac /= 10;
        --digits;
    }
    // The fraction's leading zeros come from 16 zeros written first (places
    // is at most 15): at most 35 bytes from the value's start, well within
    // the room reserved before it.
    std::memset(out, '0', 16);
    char *end = out + digits;
    put_fraction_backwards(end, frac);
    return end;
}

// Escapes [start, start + length) at out and returns the end of the text
// written; the validated escaping also reads UTF-8 sequences. Plain runs are
// copied by the scanner, whose stores stay within the room reserved for the
// bytes left (six per byte). On malformed
// input it records the failure, leaves outCursor after the text written and
// returns null. The cursor stays in a register: outCursor is stored only on
// failure.
//
// escape_with is the loop over an action table given apart: kStops holds
// every byte the table does not copy (a byte it copies is passed on one at a
// time), and kValidated is set when the table may read UTF-8 sequences.
template <const StopSet &kStops, bool kValidated>
__attribute__((always_inline)) inline char *escape_with(const ClassTable &table, void *object,
                                                        JsonEncoder *encoder, const char *start,
                                                        size_t length, char *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(start);
    const auto *stop = p + length;
    while (p < stop) {
        p = copy_plain<kStops>(p, stop, stop, out);
        if (p == stop) {
            break;
        }
        const uint8_t c = table[*p];
        if (c == kClassCopy) {
            *out++ = static_cast<char>(*p++);  // a byte that leads nothing, copied
        } else if (c == kClassControl) {
            out = put_unicode_escape(out, *p);
            ++p;
        } else if (c >= kClassBackspace) {
            std::memcpy(out, g_escapeChars + c, 2);
            out += 2;
            ++p;
        } else if (kValidated) {
            const char *message = nullptr;
            const size_t n = c;
            if (static_cast<uint8_t>(c - kClassLead2) > kClassLead4 - kClassLead2) {
                message = kUnsupported;
            } else if (static_cast<size_t>(stop - p) < n) {
                message = kUnterminated;
            } else {
                const uint32_t cp = utf8_assemble(p, n);
                if (cp < utf8_min_code_point(n)) {
                    message = n == 2 ? kOverlong2 : n == 3 ? kOverlong3 : kOverlong4;
                } else if (n < 4) {
                    out = put_unicode_escape(out, cp);
                } else {
                    const uint32_t v = cp - 0x10000;
                    out = put_unicode_escape(out, 0xD800 + (v >> 10));
                    out = put_unicode_escape(out, 0xDC00 + (v & 0x3FF));
                }
            }
            if (message != nullptr) {
                encoder->outCursor = out;
                fail(encoder, message, object);
                return nullptr;
            }
            p += n;
        }
    }
    return out;
}

template <class E>
__attribute__((always_inline)) inline char *
escape_string(void *object, JsonEncoder *encoder, const char *start, size_t length, char *out)
{
    return escape_with<E::stops, E::validated>(E::table, object, encoder, start, length, out);
}

// The small profile's escapers, each for the validated settings or the
// others, and for the record's default switches or any: the table of the
// call's escaping, and a scan that stops at the bytes the default escaping
// of the kind, or any escaping of the kind (the one with both switches on),
// escapes or reads.
template <bool kValidated, bool kAnySwitches>
using SharedStops = Escaping<kValidated, kAnySwitches, kAnySwitches>;

template <bool kValidated, bool kSlash, bool kHtml>
constexpr bool shared_stops_cover(Escaping<kValidated, kSlash, kHtml> e)
{
    for (unsigned b = 0; b < 256; ++b) {
        if (e.table[b] != kClassCopy && !kStopTable<SharedStops<kValidated, true>::stops>[b])
            return false;
    }
    return true;
}

static_assert(shared_stops_cover(Escaping<false, false, true>{}) &&
                  shared_stops_cover(Escaping<false, true, false>{}) &&
                  shared_stops_cover(Escaping<true, false, true>{}) &&
                  shared_stops_cover(Escaping<true, true, false>{}),
              "the shared escapers' scans stop at every byte their escapings do not copy");

using TableEscaper = char *(*)(const ClassTable &table, void *object, JsonEncoder *encoder,
                               const char *start, size_t length, char *out);

template <bool kValidated, bool kAnySwitches>
__attribute__((noinline)) char *escape_by_table(const ClassTable &table, void *object,
                                                JsonEncoder *encoder, const char *start,
                                                size_t length, char *out)
{
    return escape_with<SharedStops<kValidated, kAnySwitches>::stops, kValidated>(
        table, object, encoder, start, length, out);
}

// An escaper out of line: for string values, and for the names of every
// escaping but the default one.
template <class E>
__attribute__((noinline)) char *escape_text(void *object, JsonEncoder *encoder, const char *start,
                                            size_t length, char *out)
{
    return escape_string<E>(object, encoder, start, length, out);
}

// The escaping of the small profile's one walk: every name and string value
// goes through escape_by_table with the table of the call's settings, which
// the walk carries.
struct AnyEscaping {};

// The output settings of one call, read once when it starts: the record's
// settings are the caller's and stay as they are while the tree is walked.
// The escaping is the walk's template parameter E.
template <class E>
struct Walk {
    size_t indent;  // spaces per level, 0 for compact output
};

// The small profile's one walk also carries the escaping of the call.
template <>
struct Walk<AnyEscaping> {
    size_t indent;
    const ClassTable *table;  // the action table of the call's escaping
    TableEscaper escaper;     // the escape_by_table of its kind
};

// A string value, out of line.
template <class E>
__attribute__((always_inline)) inline char *escape_value(Walk<E> walk, void *object,
                                                         JsonEncoder *encoder, const char *start,
                                                         size_t length, char *out)
{
    if constexpr (std::is_same<E, AnyEscaping>::value) {
        return walk.escaper(*walk.table, object, encoder, start, length, out);
    } else {
        return escape_text<E>(object, encoder, start, length, out);
    }
}

// A member name. The default escaping's is escaped inline (one per member,
// and mostly short); the others' out of line, which keeps their walks small
// (the validated reading of UTF-8 is long, the other settings are rare).
template <class E>
__attribute__((always_inline)) inline char *escape_name(Walk<E> walk, void *object,
                                                        JsonEncoder *encoder, const char *start,
                                                        size_t length, char *out)
{
    if constexpr (std::is_same<E, PassThrough>::value) {
        if constexpr (kScanBlocks) {
            // Most names are 4 to 16 bytes: tested, and copied, at once.
            if (length - 4 <= 12) {
                const size_t n = copy_short<E::stops>(
                    reinterpret_cast<const unsigned char *>(start), length, out);
                if (n == length) {
                    return out + length;
                }
                start += n;
                length -= n;
                out += n;
            }
        }
        return escape_string<E>(object, encoder, start, length, out);
    } else {
        return escape_value<E>(walk, object, encoder, start, length, out);
    }
}

// The layout a container loop is compiled for: compact or indented output
// known at compile time, or either, told by the walk's indent.
enum class Layout { kCompact, kIndented, kEither };

// Whether output in layout kLayout with indent spaces per level is indented.
template <Layout kLayout>
constexpr bool is_indented(size_t indent)
{
    return kLayout == Layout::kIndented || (kLayout == Layout::kEither && indent > 0);
}

// The walks of the record's default escapings (the solidus and the HTML
// characters copied) have a loop for each layout; those of the rarer
// settings, and the small profile's one walk, walk both layouts in one loop,
// which keeps their code small.
template <class E>
constexpr bool kLoopPerLayout =
    std::is_same<E, PassThrough>::value || std::is_same<E, AsciiOnly>::value;

// The containers a loop is compiled for: arrays, objects, or both, told by
// isObject. The default output (compact, pass-through escaping) has a loop for
// each; the other walks share one, which costs a test per child.
enum class Shape { kArray, kObject, kEither };

template <class E, Layout kLayout>
constexpr bool kLoopPerShape = std::is_same<E, PassThrough>::value &&kLayout == Layout::kCompact;

// The children of a container whose first child is ready, written out of
// line, each child's value inline in the loop: a scalar child costs no call
// of the encoder's own, and only a container with children keeps a frame. The
// recursion runs through write_children, which gives the cursor after the
// closing bracket.
template <class E, Layout kLayout, Shape kShape>
__attribute__((noinline)) char *write_children(void *object, JsonEncoder *encoder,
                                               JsonTypeContext *context, bool isObject,
                                               Walk<E> walk, char *cur);

// endChildren, then the line feed, the indentation of the container's level
// and the closing bracket, which is the opening one plus two.
template <Layout kLayout>
inline void close_container(void *object, JsonEncoder *encoder, JsonTypeContext *context, char open,
                            size_t indent, char *&cur)
{
    const bool indented = is_indented<kLayout>(indent);
    encoder->endChildren(object, context);
    if (encoder->errorMessage == nullptr &&
        (indented ? reserve_punctuation(encoder, cur, 2, encoder->depth, indent)
                  : reserve(encoder, cur, 1))) {
        char *out = cur;
        if (indented) {
            *out++ = '\n';
            out = write_indent(out, indent, encoder->depth);
        }
        *out++ = static_cast<char>(open + 2);
        encoder->outCursor = cur = out;
    }
}

// A container: its opening bracket, its children, its closing bracket.
// Containers walk all their children even after a failure, without writing.
// An empty one is written here, inline.
template <class E, Layout kLayout>
__attribute__((always_inline)) inline void write_container(void *object, JsonEncoder *encoder,
                                                           JsonTypeContext *context, bool isObject,
                                                           Walk<E> walk, char *&cur)
{
    if constexpr (kLayout == Layout::kEither && kLoopPerLayout<E>) {
        if (walk.indent > 0) {
            write_container<E, Layout::kIndented>(object, encoder, context, isObject, walk, cur);
        } else {
            write_container<E, Layout::kCompact>(object, encoder, context, isObject, walk, cur);
        }
        return;
    }
    const char open = isObject ? '{' : '[';
    if (encoder->errorMessage == nullptr) {
        // Within the room reserved before the value.
        char *out = cur;
        *out++ = open;
        if (is_indented<kLayout>(walk.indent)) {
            *out++ = '\n';
        }
        encoder->outCursor = cur = out;
    }
    if (encoder->nextChild(object, context) == 0) {
        close_container<kLayout>(object, encoder, context, open, walk.indent, cur);
        return;
    }
    if (!kLoopPerShape<E, kLayout>) {
        cur = write_children<E, kLayout, Shape::kEither>(object, encoder, context, isObject, walk,
                                                         cur);
    } else if (isObject) {
        cur = write_children<E, kLayout, Shape::kObject>(object, encoder, context, true, walk, cur);
    } else {
        cur = write_children<E, kLayout, Shape::kArray>(object, encoder, context, false, walk, cur);
    }
}

// Writes one value with its member name at cur, then closes it with
// endValue.
template <class E, Layout kLayout>
__attribute__((always_inline)) inline void encode(void *object, JsonEncoder *encoder,
                                                  const char *name, size_t nameLength, Walk<E> walk,
                                                  char *&cur)
{
    if (encoder->errorMessage != nullptr) {
        return;
    }
    if (encoder->depth > encoder->maxDepth) {
        fail(encoder, kMaxDepth, object);
        return;
    }
    if (!reserve_value(encoder, cur, nameLength)) {
        return;
    }
    if (name != nullptr) {
        char *out = cur;
        *out++ = '"';
        out = escape_name<E>(walk, object, encoder, name, nameLength, out);
        if (out == nullptr) {
            return;
        }
        out[0] = '"';
        out[1] = ':';
        encoder->outCursor = cur = out + 2;
    }

    // kind and callbackState start defined, so a beginValue that sets no kind
    // reads as JSON_KIND_INVALID.
    JsonTypeContext context;
    context.kind = JSON_KIND_INVALID;
    context.callbackState = nullptr;
    context.userData = encoder->userData;
    encoder->beginValue(object, &context, encoder);

    // A callback may record a failure through the encoder: from then on the
    // getters are still called but nothing is written. The kinds are told
    // apart by a tree of tests: in the walk's loop they are predicted better
    // than the one indirect jump of a table.
    const unsigned kind = static_cast<unsigned>(context.kind);
    if (kind < JSON_KIND_LONG) {
        if (kind == JSON_KIND_INT) {
            const int32_t v = encoder->getInteger(object, &context);
            if (encoder->errorMessage == nullptr) {
                encoder->outCursor = cur = write_signed<int32_t, uint32_t>(cur, v);
            }
        } else if (encoder->errorMessage == nullptr) {
            encoder->outCursor = cur =
                write_literal(cur, g_literals[kind], kind == JSON_KIND_FALSE ? 5 : 4);
        }
    } else if (kind < JSON_KIND_ARRAY) {
        if (kind == JSON_KIND_UTF8) {
            size_t length = 0;
            const char *s = encoder->getString(object, &context, &length);
            if (s == nullptr) {
                fail(encoder, kNullString, object);
                return;  // no endValue, depth stays raised
            }
            if (encoder->errorMessage == nullptr) {
                if (!reserve_escaped(encoder, cur, 2, length)) {
                    encoder->endValue(object, &context);
                    return;  // depth stays raised
                }
                char *out = cur;
                *out++ = '"';
                out = escape_value<E>(walk, object, encoder, s, length, out);
                if (out != nullptr) {
                    *out++ = '"';
                    encoder->outCursor = cur = out;
                }
            }
        } else if (kind == JSON_KIND_DOUBLE) {
            const double v = encoder->getDouble(object, &context);
            if (v > DBL_MAX || v < -DBL_MAX) {
                fail(encoder, kInfValue, object);
            } else if (v != v) {
                fail(encoder, kNanValue, object);
            } else if (encoder->errorMessage == nullptr) {
                // A callback may have changed decimalPlaces since the call began.
                const unsigned places = encoder->decimalPlaces < JSON_ENCODE_MAX_DECIMAL_PLACES
                                            ? encoder->decimalPlaces
                                            : JSON_ENCODE_MAX_DECIMAL_PLACES;
                encoder->outCursor = cur =
                    write_double(cur, static_cast<size_t>(encoder->outEnd - cur), v, places);
            }
        } else if (kind == JSON_KIND_LONG) {
            const int64_t v = encoder->getLong(object, &context);
            if (encoder->errorMessage == nullptr) {
                encoder->outCursor = cur = write_signed<int64_t, uint64_t>(cur, v);
            }
        } else {
            const uint64_t v = encoder->getUnsignedLong(object, &context);
            if (encoder->errorMessage == nullptr) {
                encoder->outCursor = cur = write_unsigned(cur, v);
            }
        }
    } else if (kind <= JSON_KIND_OBJECT) {
        write_container<E, kLayout>(object, encoder, &context, kind == JSON_KIND_OBJECT, walk, cur);
    } else if (kind == JSON_KIND_INVALID) {
        fail(encoder, kInvalidKind, object);
        return;  // no endValue, depth stays raised
    } else {
        // A code outside the kinds writes nothing; the value is still closed,
        // but the call fails rather than return text lacking a value.
        fail(encoder, kInvalidKind, object);
    }
    encoder->endValue(object, &context);
    --encoder->depth;
}

template <class E, Layout kLayout, Shape kShape>
char *write_children(void *object, JsonEncoder *encoder, JsonTypeContext *context, bool isObject,
                     Walk<E> walk, char *cur)
{
    if (kShape != Shape::kEither) {
        isObject = kShape == Shape::kObject;
    }
    const bool indented = is_indented<kLayout>(walk.indent);
    for (;;) {
        void *child = encoder->getChild(object, context);
        const char *name = nullptr;
        size_t nameLength = 0;
        if (isObject) {
            name = encoder->getChildName(object, context, &nameLength);
            if (name == nullptr) {
                nameLength = 0;
            }
        }
        const int level = ++encoder->depth;
        if (indented && encoder->errorMessage == nullptr &&
            reserve_punctuation(encoder, cur, 0, level, walk.indent)) {
            encoder->outCursor = cur = write_indent(cur, walk.indent, level);
        }
        encode<E, kLayout>(child, encoder, name, nameLength, walk, cur);
        if (encoder->nextChild(object, context) == 0) {
            break;
        }
        // The separator, before the next child is asked for.
        if (encoder->errorMessage == nullptr && reserve(encoder, cur, indented ? 2 : 1)) {
            char *out = cur;
            *out++ = ',';
            if (indented) {
                *out++ = '\n';
            }
            encoder->outCursor = cur = out;
        }
    }
    close_container<kLayout>(object, encoder, context, isObject ? '{' : '[', walk.indent, cur);
    return cur;
}

// The top value, and the walk below it compiled for the call's escaping; in
// the small profile, the one walk of every escaping, both layouts in one loop.
void encode_top(void *object, JsonEncoder *encoder)
{
    const size_t indent = indent_width(encoder);
    const bool validated = encoder->asciiOnly != 0;
    if constexpr (kSmallProfile) {
        const auto walk = with_escaping(encoder, validated, [indent](auto e) {
            using E = decltype(e);
            return Walk<AnyEscaping>{indent, &E::table,
                                     escape_by_table<E::validated, E::anySwitches>};
        });
        char *cur = encoder->outCursor;
        encode<AnyEscaping, Layout::kEither>(object, encoder, nullptr, 0, walk, cur);
    } else {
        with_escaping(encoder, validated, [&](auto e) {
            using E = decltype(e);
            char *cur = encoder->outCursor;
            encode<E, Layout::kEither>(object, encoder, nullptr, 0, Walk<E>{indent}, cur);
        });
    }
}

}  // namespace

void Buffer_Realloc(JsonEncoder *encoder, size_t need)
{
    char *old_block = encoder->outStart;
    const bool old_on_heap = encoder->outOnHeap != 0;
    const size_t size = static_cast<size_t>(encoder->outEnd - old_block);
    const size_t used = static_cast<size_t>(encoder->outCursor - old_block);
    encoder->outOnHeap = 1;

    // A caller buffer of size 0 has nothing to double: it goes straight to a
    // heap block of the initial size, doubled further if need asks for more.
    // Sizes that do not fit in size_t fail like an allocation.
    size_t new_size = JSON_ENCODE_INITIAL_SIZE;
    size_t wanted = 0;
    bool ok = size == 0 || !__builtin_mul_overflow(size, size_t{2}, &new_size);
    ok = ok && !__builtin_add_overflow(size, need, &wanted);
    while (ok && new_size < wanted) {
        ok = !__builtin_mul_overflow(new_size, size_t{2}, &new_size);
    }
    if (!ok) {
        reserve_failed(encoder, old_block, old_on_heap);
        return;
    }

    char *block = nullptr;
    if (old_on_heap) {
        block = static_cast<char *>(encoder->reallocFunc(old_block, new_size));
    } else {
        block = static_cast<char *>(encoder->mallocFunc(new_size));
        if (block != nullptr && used > 0) {
            std::memcpy(block, old_block, used);
        }
    }
    if (block == nullptr) {
        // A failed realloc leaves the old block allocated: release it.
        reserve_failed(encoder, old_block, old_on_heap);
        return;
    }
    encoder->outStart = block;
    encoder->outCursor = block + used;
    encoder->outEnd = block + new_size;
}

int Buffer_EscapeStringUnvalidated(JsonEncoder *encoder, const char *start, const char *end)
{
    encoder->outCursor = with_escaping(encoder, false, [&](auto e) {
        return escape_text<decltype(e)>(nullptr, encoder, start, static_cast<size_t>(end - start),
                                        encoder->outCursor);
    });
    return 1;
}

int Buffer_EscapeStringValidated(void *object, JsonEncoder *encoder, const char *start,
                                 const char *end)
{
    char *out = with_escaping(encoder, true, [&](auto e) {
        return escape_text<decltype(e)>(object, encoder, start, static_cast<size_t>(end - start),
                                        encoder->outCursor);
    });
    if (out == nullptr) {
        return 0;
    }
    encoder->outCursor = out;
    return 1;
}

void Buffer_AppendShortHexUnchecked(char *out, unsigned value)
{
    put_hex4(out, value);
}

}  // namespace vormak

extern "C" char *JSON_EncodeObject(void *object, JsonEncoder *encoder, char *buffer,
                                   size_t bufferSize)
{
    if (encoder->mallocFunc == nullptr) {
        encoder->mallocFunc = std::malloc;
    }
    if (encoder->freeFunc == nullptr) {
        encoder->freeFunc = std::free;
    }
    if (encoder->reallocFunc == nullptr) {
        encoder->reallocFunc = std::realloc;
    }
    encoder->errorMessage = nullptr;
    encoder->errorObject = nullptr;
    encoder->depth = 0;
    if (encoder->maxDepth < 1) {
        encoder->maxDepth = JSON_ENCODE_DEFAULT_MAX_DEPTH;
    }
    if (encoder->decimalPlaces > JSON_ENCODE_MAX_DECIMAL_PLACES) {
        encoder->decimalPlaces = JSON_ENCODE_MAX_DECIMAL_PLACES;
    }

    if (buffer != nullptr) {
        // A bufferSize of 0 is allowed: the first reservation moves the text
        // to a heap block of JSON_ENCODE_INITIAL_SIZE bytes (see Buffer_Realloc).
        encoder->outStart = buffer;
        encoder->outOnHeap = 0;
        encoder->outEnd = buffer + bufferSize;
    } else {
        encoder->outStart = static_cast<char *>(encoder->mallocFunc(JSON_ENCODE_INITIAL_SIZE));
        if (encoder->outStart == nullptr) {
            encoder->outCursor = nullptr;
            encoder->outEnd = nullptr;
            encoder->outOnHeap = 0;
            encoder->errorObject = object;
            encoder->errorMessage = vormak::kReserveFailed;
            return nullptr;
        }
        encoder->outOnHeap = 1;
        encoder->outEnd = encoder->outStart + JSON_ENCODE_INITIAL_SIZE;
    }
    encoder->outCursor = encoder->outStart;

    vormak::encode_top(object, encoder);

    if (encoder->errorMessage == nullptr && encoder->outCursor == encoder->outEnd) {
        vormak::Buffer_Realloc(encoder, 1);
    }
    if (encoder->errorMessage != nullptr) {
        // A failed call hands back no block: release a heap block it obtained.
        if (encoder->outOnHeap && encoder->outStart != nullptr) {
            encoder->freeFunc(encoder->outStart);
            encoder->outStart = nullptr;
            encoder->outCursor = nullptr;
            encoder->outEnd = nullptr;
        }
        return nullptr;
    }
    *encoder->outCursor++ = '\0';
    return encoder->outStart;
}
