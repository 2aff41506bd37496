// One-pass, callback-driven JSON decoder. Every value goes straight to a
// callback of the caller's JsonDecoder; strings are decoded into a scratch
// buffer that starts on the driver's stack.
#include "vormak/json_decode.h"

#include <array>
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_order.h"
#include "decimal_to_double.h"
#include "json_decode_internal.h"
#include "json_messages.h"
#include "json_to_blob_sink.h"
#include "number_format.h"
#include "number_parse.h"
#include "text_toolkit.h"
#include "utf8.h"

namespace {

// The messages (json_messages.h): matched byte for byte by callers.
using namespace vormak::decode_messages;
using vormak::digit_value;

// String byte classes.
enum : uint8_t {
    kPlain = 1,     // copied unchanged
    kLead2 = 2,     // 0xC0..0xDF
    kLead3 = 3,     // 0xE0..0xEF
    kLead4 = 4,     // 0xF0..0xF7
    kEnd = 50,      // NUL: the text ends inside the string
    kQuote = 51,    // closing quote
    kEscape = 52,   // backslash
    kBadLead = 53,  // 0xF8..0xFF
};

constexpr std::array<uint8_t, 256> make_decoder_lookup()
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (c == 0)
            t[c] = kEnd;
        else if (c == '"')
            t[c] = kQuote;
        else if (c == '\\')
            t[c] = kEscape;
        else if (c < 0xC0)
            t[c] = kPlain;
        else if (c < 0xE0)
            t[c] = kLead2;
        else if (c < 0xF0)
            t[c] = kLead3;
        else if (c < 0xF8)
            t[c] = kLead4;
        else
            t[c] = kBadLead;
    }
    return t;
}
constexpr std::array<uint8_t, 256> g_decoderLookup = make_decoder_lookup();

// Byte stored for each single-character escape; 0 for every other byte.
constexpr std::array<uint8_t, 256> make_escape_table()
{
    std::array<uint8_t, 256> t{};
    t['"'] = '"';
    t['/'] = '/';
    t['\\'] = '\\';
    t['b'] = '\b';
    t['f'] = '\f';
    t['n'] = '\n';
    t['r'] = '\r';
    t['t'] = '\t';
    return t;
}
constexpr std::array<uint8_t, 256> g_escapes = make_escape_table();

constexpr int kMaxFractionDigits = 15;  // fraction digits the fast path uses
static_assert(kMaxFractionDigits + 1 == sizeof vormak::kNegPow10Double / sizeof(double),
              "a scale for every count of fraction digits used");

inline bool is_whitespace(unsigned char c)
{
    constexpr uint64_t kMask = (1ull << '\t') | (1ull << '\n') | (1ull << '\r') | (1ull << ' ');
    return c <= ' ' && ((kMask >> c) & 1);
}

// Word-at-a-time helpers. Their 8-byte loads are made only where the whole
// word lies before `end`, so they stay inside the caller's text. A word may
// reach past an embedded NUL, but only the bytes before the first byte that
// ends the run (a NUL always does) affect any result.
constexpr uint64_t kEightSpaces = 0x2020202020202020ull;

inline bool eight_bytes_left(const char *p, const char *end)
{
    return end - p >= 8;
}

// Skips whitespace a word at a time: the leading spaces of the next 8 bytes
// (the first byte being the word's most significant) in one step.
inline const char *skip_whitespace_words(const char *p, const char *end)
{
    while (is_whitespace(static_cast<unsigned char>(*p))) {
        if (eight_bytes_left(p, end)) {
            const uint64_t x = vormak::load_be64(p) ^ kEightSpaces;
            if (x == 0) {
                p += 8;
                continue;
            }
            const auto spaces = static_cast<size_t>(__builtin_clzll(x) / 8);
            if (spaces) {
                p += spaces;
                continue;
            }
        }
        ++p;
    }
    return p;
}

#if VORMAK_SSE2
// Bit i set when byte i of the 16 at p is not JSON whitespace.
inline unsigned non_whitespace_mask16(const char *p)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i ws =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                                  _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')),
                                  _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
    return ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
}
#endif

// Runs of three or more bytes, as indentation makes them: 16 bytes at a time
// where the vector unit allows, while 16 bytes remain before end.
__attribute__((noinline)) const char *skip_long_whitespace(const char *p, const char *end)
{
#if VORMAK_SSE2
    while (end - p >= 16) {
        const unsigned stop = non_whitespace_mask16(p);
        if (stop)
            return p + __builtin_ctz(stop);
        p += 16;
    }
#endif
    return skip_whitespace_words(p, end);
}

// The one or two bytes of a separator (", ", ": ", a line end) are tested
// inline; longer runs go to the wide skip. A whitespace byte is never the NUL
// at end, so the byte after it is readable.
inline const char *skip_whitespace(const char *p, const char *end)
{
    if (__builtin_expect(!is_whitespace(static_cast<unsigned char>(p[0])), 1))
        return p;
    if (!is_whitespace(static_cast<unsigned char>(p[1])))
        return p + 1;
    return skip_long_whitespace(p + 2, end);
}

// Per byte of w: zero exactly when the byte is '0'..'9' (high nibble 3, low
// nibble below 10). No step carries from one byte into another.
inline uint64_t non_digit_mask(uint64_t w)
{
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
    constexpr uint64_t kLow = 0x0F0F0F0F0F0F0F0Full;
    return ((w & kHigh) ^ 0x3030303030303030ull) | (((w & kLow) + 0x0606060606060606ull) & kHigh);
}

// The value of 8 digits loaded with the first digit most significant.
inline uint32_t eight_digit_value(uint64_t w)
{
    w -= 0x3030303030303030ull;
    w = ((w >> 8) & 0x00FF00FF00FF00FFull) * 10 + (w & 0x00FF00FF00FF00FFull);
    w = ((w >> 16) & 0x0000FFFF0000FFFFull) * 100 + (w & 0x0000FFFF0000FFFFull);
    return static_cast<uint32_t>((w >> 32) * 10000 + (w & 0xFFFFFFFFull));
}

// How many of the 8 bytes of w, first byte most significant, lead with digits.
inline int leading_digit_count(uint64_t w)
{
    const uint64_t mask = non_digit_mask(w);
    return mask ? __builtin_clzll(mask) / 8 : 8;
}

// The value of the first `count` (0 to 8) digits of w.
inline uint32_t leading_digits_value(uint64_t w, int count)
{
    if (count == 0)
        return 0;
    if (count < 8) {
        // Move the digits to the low end and pad with leading '0' bytes.
        const int bits = 8 * count;
        w = (w >> (64 - bits)) | (0x3030303030303030ull << bits);
    }
    return eight_digit_value(w);
}

// Reads the digits at p in up to two words when 16 bytes remain (the second
// only when the first is all digits): returns how many
// digits the first 16 bytes lead with (0 to 16) and stores the value of the
// first 8 of them in *high and of the rest in *low; returns -1 when fewer
// bytes remain, leaving the digits to the byte loop.
inline int take_sixteen(const char *p, const char *end, uint32_t *high, uint32_t *low)
{
    if (end - p < 16)
        return -1;
    const uint64_t w1 = vormak::load_be64(p);
    const int c1 = leading_digit_count(w1);
    if (c1 < 8) {
        // Short numbers: the second word is not looked at.
        *high = leading_digits_value(w1, c1);
        *low = 0;
        return c1;
    }
    const uint64_t w2 = vormak::load_be64(p + 8);
    const int c2 = leading_digit_count(w2);
    *high = eight_digit_value(w1);
    *low = leading_digits_value(w2, c2);
    return 8 + c2;
}


// Failures are reported at the byte before the cursor; that may be one byte
// before the text, so the address is formed without pointer arithmetic.
__attribute__((cold, noinline)) JsonHandle fail(JsonDecodeState *s, const char *message)
{
    s->decoder->errorMessage = message;
    s->decoder->errorPosition =
        reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(s->cursor) - 1);
    return nullptr;
}

// Whether rounding was found to be to nearest at the start of a run, or
// each number on the precise path asks again: a callback run notes it in the
// top bit of the state's depth, which no depth reaches (the limit is far
// below), and clears it before it returns, so callers of decode_any see the
// depth as ever. Changing the rounding mode from inside a callback therefore
// takes effect at the next run when the check was made at the start.
constexpr unsigned kEnvCheckedBit = ~(~0u >> 1);
// The bit below it marks a quiet run: the blob adapter's _ex calls, which
// write nothing on standard output. Set for the whole run by decode_document.
constexpr unsigned kQuietBit = kEnvCheckedBit >> 1;
constexpr unsigned kDepthFlags = kEnvCheckedBit | kQuietBit;
static_assert(JSON_DECODE_MAX_DEPTH < kQuietBit, "depths stay below the flags");

// Where decoded values go: the decoder is written once over a Sink, whose
// static members take each value. CallbackSink calls the caller's
// JsonDecoder; BlobSink is the library's blob adapter called directly, the
// same writers json_to_blob.cpp hands over as callbacks, so a blob run makes
// exactly the appends, in the same order, that the callbacks would. The
// grammar, the messages and the positions are the same code for both.
struct CallbackSink {
    // usePreciseFloat is read from the decoder.
    static constexpr bool kAlwaysPrecise = false;
    static bool env_checked(const JsonDecodeState *s) { return (s->depth & kEnvCheckedBit) != 0; }
    static JsonHandle newString(JsonDecodeState *s, char *start, char *end, char *)
    {
        return s->decoder->newString(s->userData, start, end);
    }
    template <JsonKind kKind> static JsonHandle newLiteral(JsonDecodeState *s)
    {
        JsonDecoder *d = s->decoder;
        return (kKind == JSON_KIND_TRUE ? d->newTrue : kKind == JSON_KIND_FALSE ? d->newFalse
                                                                                : d->newNull)(
            s->userData);
    }
    static JsonHandle newObject(JsonDecodeState *s) { return s->decoder->newObject(s->userData); }
    static JsonHandle newArray(JsonDecodeState *s) { return s->decoder->newArray(s->userData); }
    static JsonHandle newInteger(JsonDecodeState *s, int32_t v)
    {
        return s->decoder->newInteger(s->userData, v);
    }
    static JsonHandle newLong(JsonDecodeState *s, int64_t v)
    {
        return s->decoder->newLong(s->userData, v);
    }
    static JsonHandle newUnsignedLong(JsonDecodeState *s, uint64_t v)
    {
        return s->decoder->newUnsignedLong(s->userData, v);
    }
    static JsonHandle newDouble(JsonDecodeState *s, double v)
    {
        return s->decoder->newDouble(s->userData, v);
    }
    static void objectAddKey(JsonDecodeState *s, JsonHandle o, JsonHandle k, JsonHandle v)
    {
        s->decoder->objectAddKey(s->userData, o, k, v);
    }
    static void arrayAddItem(JsonDecodeState *s, JsonHandle a, JsonHandle item)
    {
        s->decoder->arrayAddItem(s->userData, a, item);
    }
    static void releaseObject(JsonDecodeState *s, JsonHandle h)
    {
        s->decoder->releaseObject(s->userData, h);
    }
};

// The blob adapter's writers; the state is a blob_sink::Run's, whose blob is
// userData. Its runs are always precise (put_json_text sets
// usePreciseFloat).
struct BlobSink {
    static constexpr bool kAlwaysPrecise = true;
    // Its runs start only when rounding is to nearest.
    static constexpr bool env_checked(const JsonDecodeState *) { return true; }
    static vormak::blob_sink::Run *run(JsonDecodeState *s) { return vormak::blob_sink::run_of(s); }
    static JsonHandle small(JsonDecodeState *s, vormak::SmallField f)
    {
        return vormak::blob_sink::scalar_handle(vormak::blob_sink::append_small(run(s), f));
    }
    // The field holds the bytes before the first NUL, which the decoder
    // found as it wrote them.
    static JsonHandle newString(JsonDecodeState *s, char *start, char *end, char *nul)
    {
        return vormak::blob_sink::new_text(run(s), start,
                                           static_cast<size_t>((nul ? nul : end) - start));
    }
    // true is the integer 1; false and null are 0.
    template <JsonKind kKind> static JsonHandle newLiteral(JsonDecodeState *s)
    {
        return small(s, vormak::int_field(kKind == JSON_KIND_TRUE ? 1 : 0));
    }
    static JsonHandle newObject(JsonDecodeState *s)
    {
        return vormak::blob_sink::new_container(run(s), BLOB_FIELD_TABLE);
    }
    static JsonHandle newArray(JsonDecodeState *s)
    {
        return vormak::blob_sink::new_container(run(s), BLOB_FIELD_ARRAY);
    }
    static JsonHandle newInteger(JsonDecodeState *s, int32_t v)
    {
        return small(s, vormak::int_field(v));
    }
    static JsonHandle newLong(JsonDecodeState *s, int64_t v)
    {
        return small(s, vormak::int_field(v));
    }
    // Integers of 2^63 and above keep their 64 bits, read as a signed value.
    static JsonHandle newUnsignedLong(JsonDecodeState *s, uint64_t v)
    {
        return small(s, vormak::int_field(static_cast<int64_t>(v)));
    }
    static JsonHandle newDouble(JsonDecodeState *s, double v)
    {
        return small(s, vormak::real_field(v));
    }
    // Keys and items are already in place.
    static void objectAddKey(JsonDecodeState *, JsonHandle, JsonHandle, JsonHandle) {}
    static void arrayAddItem(JsonDecodeState *, JsonHandle, JsonHandle) {}
    static void releaseObject(JsonDecodeState *s, JsonHandle h)
    {
        vormak::blob_sink::release(run(s), h);
    }
};

template <class Sink> JsonHandle decode_array(JsonDecodeState *s);
template <class Sink> JsonHandle decode_object(JsonDecodeState *s);
template <class Sink> inline JsonHandle decode_value(JsonDecodeState *s);
bool rounds_to_nearest();

// ---- literals ----

template <class Sink, JsonKind kKind>
JsonHandle decode_literal(JsonDecodeState *s, const char *rest, size_t restLength,
                          const char *message)
{
    const char *p = s->cursor + 1;
    // Byte by byte, so a NUL ends the comparison before anything after it.
    for (size_t i = 0; i < restLength; ++i) {
        if (p[i] != rest[i])
            return fail(s, message);
    }
    s->cursor = p + restLength;
    s->lastKind = kKind;
    return Sink::template newLiteral<kKind>(s);
}

// ---- numbers ----

// A double read from the text, or ok false once the failure is reported.
struct RealRead {
    double value;
    bool ok;
};

// The whole number again through the general conversion: texts with more
// than 19 significant digits, without digits after the point or the
// exponent sign, in another rounding mode, or with results the digits alone
// do not settle.
__attribute__((noinline)) RealRead decode_precise_text(JsonDecodeState *s, bool envChecked)
{
    errno = 0;
    double value;
    const char *stop;
    if (!vormak::parse_real(s->cursor, s->end, &value, &stop, envChecked)) {
        fail(s, kRangeError);
        return {0.0, false};
    }
    s->cursor = stop;
    return {value, true};
}

// The fraction and exponent of a number on the precise path, read once; p
// is on the '.', 'e' or 'E' after the integer digits, whose value is
// integer. Up to 19 significant digits make an exact mantissa, which with
// the decimal exponent gives the correctly rounded value (what strtod gives
// in the "C" locale); every other text is read again as a whole. Inline in
// each number decoder: as a call it made precise runs over number-heavy
// texts measurably slower.
__attribute__((always_inline)) inline RealRead decode_precise(JsonDecodeState *s, const char *p,
                                                              uint64_t integer, bool negative,
                                                              bool envChecked)
{
    constexpr uint64_t kNineteenDigits = 10000000000000000000ull;
    // No integer digits: strtod reads the number only when a fraction digit
    // follows.
    const bool noIntegerDigits = p == s->cursor + (negative ? 1 : 0);
    if (!envChecked || integer >= kNineteenDigits || (noIntegerDigits && *p != '.'))
        return decode_precise_text(s, envChecked);
    uint64_t mantissa = integer;
    // Significant digits so far: 19 - room.
    int room = 19 - (integer < 1000 ? (integer != 0) + (integer >= 10) + (integer >= 100)
                                    : vormak::digit_count(integer));
    int64_t exponent = 0;
    unsigned d;
    if (*p == '.') {
        ++p;
        if (digit_value(*p) >= 10)
            return decode_precise_text(s, envChecked);
        // Fewer than 16 fraction digits that fit beside the integer digits
        // come from two words at most; longer runs go digit by digit.
        uint32_t high, low;
        const int count = take_sixteen(p, s->end, &high, &low);
        if (count >= 0 && count < 16 && count <= room) {
            const uint64_t fraction =
                count > 8 ? uint64_t{high} * vormak::kPow10U64[count - 8] + low : uint64_t{high};
            mantissa = mantissa * vormak::kPow10U64[count] + fraction;
            exponent = -count;
            p += count;
        }
        while ((d = digit_value(*p)) < 10) {
            if ((mantissa | d) != 0 && room-- == 0)
                return decode_precise_text(s, envChecked);
            mantissa = mantissa * 10 + d;
            --exponent;
            ++p;
        }
    }
    if ((*p | 0x20) == 'e') {
        const char *e = p + 1;
        const bool negativeExponent = *e == '-';
        e += *e == '-' || *e == '+';
        if (digit_value(*e) >= 10)
            return decode_precise_text(s, envChecked);
        int64_t written = 0;
        while ((d = digit_value(*e)) < 10) {
            if (written < 100000)
                written = written * 10 + d;
            ++e;
        }
        exponent += negativeExponent ? -written : written;
        p = e;
    }
    double value;
    if (!vormak::real_from_digits(mantissa, exponent, negative, &value))
        return decode_precise_text(s, envChecked);
    s->cursor = p;
    return {value, true};
}

// The fraction and exponent of a number on the fast path; p is on the '.',
// 'e' or 'E' after the integer digits. Inline in the number decoder, whose
// registers it continues from.
__attribute__((always_inline)) inline RealRead decode_fast_double(JsonDecodeState *s,
                                                                  const char *p,
                                                                  uint64_t integer,
                                                                  bool negative)
{
    // At most 15 digits: the integer accumulator equals the double one the
    // fast path is defined with, since every step stays below 2^53.
    uint64_t fraction = 0;
    int used = 0;
    if (*p == '.') {
        ++p;
        uint32_t high, low;
        const int count = take_sixteen(p, s->end, &high, &low);
        if (count > 8) {
            // Fifteen digits are used: seven of the second word at most.
            const int rest = count - 8;
            const int take = rest < 8 ? rest : 7;
            fraction = uint64_t{high} * vormak::kPow10U64[take] + (rest < 8 ? low : low / 10);
            used = 8 + take;
            p += count;
        } else if (count >= 0) {
            fraction = high;
            used = count;
            p += count;
        }
        // Fewer than 16 digits in the words read: p is on the byte after them.
        if (count < 0 || count == 16) {
            unsigned d;
            while ((d = digit_value(*p)) < 10) {
                if (used < kMaxFractionDigits) {
                    fraction = fraction * 10 + d;
                    ++used;
                }
                ++p;
            }
        }
    }
    double m = static_cast<double>(fraction) * vormak::kNegPow10Double[used];
    m = m + static_cast<double>(integer);
    m = m * (negative ? -1.0 : 1.0);
    if ((*p | 0x20) == 'e') {
        ++p;
        double exponentSign = 1.0;
        if (*p == '-') {
            exponentSign = -1.0;
            ++p;
        } else if (*p == '+') {
            ++p;
        }
        double exponent = 0.0;
        unsigned d;
        while ((d = digit_value(*p)) < 10) {
            exponent = exponent * 10.0 + d;
            ++p;
        }
        m = m * std::pow(10.0, exponent * exponentSign);
    }
    s->cursor = p;
    s->lastKind = JSON_KIND_DOUBLE;
    return {m, true};
}


// Reads the integer digits at p (four or more) into *result and returns the
// byte after them, or null when the value passes 2^64 - 1. Up to 19 digits
// cannot pass it; later digits are checked.
const char *read_integer_words(const char *p, const char *end, uint64_t *result)
{
    uint64_t value = 0;
    const char *const digits = p;
    uint32_t high, low;
    const int count = take_sixteen(p, end, &high, &low);
    if (count > 8) {
        value = uint64_t{high} * vormak::kPow10U64[count - 8] + low;
        p += count;
    } else if (count >= 0) {
        value = high;
        p += count;
    }
    // Fewer than 16 digits in the words read: p is on the byte after them.
    if (count < 0 || count == 16) {
        unsigned d;
        while ((d = digit_value(*p)) < 10 && p - digits < 19) {
            value = value * 10 + d;
            ++p;
        }
        while ((d = digit_value(*p)) < 10) {
            if (__builtin_mul_overflow(value, 10u, &value) ||
                __builtin_add_overflow(value, d, &value))
                return nullptr;
            ++p;
        }
    }
    *result = value;
    return p;
}

template <class Sink> JsonHandle decode_number(JsonDecodeState *s)
{
    const char *p = s->cursor;
    const bool negative = *p == '-';
    p += negative;

    // The magnitude never shrinks, so the 2^63 bound of negative numbers can
    // be tested once after the digits.
    //
    // Up to three digits are read one by one: short integer parts
    // (coordinates, small counts) then cost no word arithmetic, and their end
    // is found by predicted branches instead of a count computed from the
    // loaded bytes, which everything after the number would wait for. Longer
    // ones are read again from their first digit a word at a time.
    uint64_t value = 0;
    unsigned d0, d1, d2;
    if ((d0 = digit_value(p[0])) >= 10) {
        // no digits: "-" alone or before a fraction or an exponent
    } else if ((d1 = digit_value(p[1])) >= 10) {
        value = d0;
        p += 1;
    } else if ((d2 = digit_value(p[2])) >= 10) {
        value = d0 * 10 + d1;
        p += 2;
    } else if (digit_value(p[3]) >= 10) {
        value = d0 * 100 + d1 * 10 + d2;
        p += 3;
    } else {
        p = read_integer_words(p, s->end, &value);
        if (!p)
            return fail(s, negative ? kTooSmall : kTooBig);
    }
    constexpr uint64_t kTwo63 = 1ull << 63;
    if (negative && value > kTwo63)
        return fail(s, kTooSmall);

    if (*p == '.' || (*p | 0x20) == 'e') {
        if (Sink::kAlwaysPrecise || s->decoder->usePreciseFloat) {
            const RealRead r = decode_precise(s, p, value, negative, Sink::env_checked(s));
            return r.ok ? Sink::newDouble(s, r.value) : nullptr;
        }
        return Sink::newDouble(s, decode_fast_double(s, p, value, negative).value);
    }

    s->cursor = p;
    s->lastKind = JSON_KIND_INT;
    if (!negative && value >= kTwo63)
        return Sink::newUnsignedLong(s, value);
    if (value >= (1ull << 31)) {
        const uint64_t bits = negative ? 0 - value : value;
        return Sink::newLong(s, static_cast<int64_t>(bits));
    }
    const auto magnitude = static_cast<int32_t>(value);
    return Sink::newInteger(s, negative ? -magnitude : magnitude);
}

// ---- strings ----

// Gives the scratch buffer exactly `needed` bytes.
__attribute__((cold, noinline)) bool grow_scratch(JsonDecodeState *s, size_t needed)
{
    JsonDecoder *dec = s->decoder;
    void *block;
    if (!s->scratchOnHeap) {
        // The buffer in use is not the decoder's to free.
        block = dec->mallocFunc(needed);
        if (!block) {
            fail(s, kNoMemory);
            return false;
        }
        s->scratchOnHeap = 1;
    } else {
        block = dec->reallocFunc(s->scratchStart, needed);
        if (!block) {
            dec->freeFunc(s->scratchStart);
            s->scratchOnHeap = 0;
            s->scratchStart = nullptr;
            s->scratchEnd = nullptr;
            fail(s, kNoMemory);
            return false;
        }
    }
    s->scratchStart = static_cast<char *>(block);
    s->scratchEnd = s->scratchStart + needed;
    return true;
}

// Advances over plain bytes. A plain byte is never NUL, so each look-ahead
// stays within the text.
inline const unsigned char *scan_plain(const unsigned char *p)
{
    for (;;) {
        if (g_decoderLookup[p[0]] != kPlain)
            return p;
        if (g_decoderLookup[p[1]] != kPlain)
            return p + 1;
        if (g_decoderLookup[p[2]] != kPlain)
            return p + 2;
        if (g_decoderLookup[p[3]] != kPlain)
            return p + 3;
        p += 4;
    }
}

#if VORMAK_SSE2
// Bit i set when byte i of x ends a run of plain bytes: NUL, quote, backslash
// or a lead byte of 0xC0 and above.
inline unsigned string_stop_mask16(__m128i x)
{
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()),
                                  _mm_cmpeq_epi8(x, _mm_set1_epi8('"'))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')),
                                  _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(-64)), x)));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// Copies the run of plain bytes at p to out and advances both over it. While
// 16 bytes remain before end, 16 bytes at a time are stored whole and the
// pointers then advance over the plain ones among them: the output never runs
// ahead of the text it came from (see decode_string), so those stores stay
// inside a buffer of the size of the remaining text.
inline void copy_plain(const unsigned char *&p, unsigned char *&out, const unsigned char *end)
{
#if VORMAK_SSE2
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
        const unsigned stop = string_stop_mask16(x);
        if (stop) {
            const auto n = static_cast<unsigned>(__builtin_ctz(stop));
            p += n;
            out += n;
            return;
        }
        p += 16;
        out += 16;
    }
#else
    static_cast<void>(end);
#endif
    const unsigned char *run = p;
    p = scan_plain(p);
    vormak::copy_bytes(out, run, static_cast<size_t>(p - run));
    out += p - run;
}

// Whether the three bytes at p, a lead of 0xE0..0xEF first, are a shortest-form
// sequence with following bytes 0x80..0xBF. Each byte is read only after the
// one before it passed, so nothing past a NUL is read.
inline bool well_formed3(const unsigned char *p)
{
    return (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && (p[0] > 0xE0 || p[1] >= 0xA0);
}

// The slow step of a UTF-8 sequence of N bytes (2, 3 or 4) at p whose lead
// byte is in place but that is not a shortest-form sequence with following
// bytes 0x80..0xBF: decoded leniently and encoded again at out, both pointers
// advanced over it. Following bytes need only their top bit, each read only
// after the one before it passed; the code point must need all N bytes.
// False, with the failure recorded, otherwise.
template <size_t N>
__attribute__((always_inline)) inline bool reencode_sequence(JsonDecodeState *s,
                                                             const unsigned char *&p,
                                                             unsigned char *&out)
{
    static_assert(N >= 2 && N <= 4, "a multi-byte sequence has 2 to 4 bytes");
    for (size_t i = 1; i < N; ++i) {
        if (!(p[i] & 0x80)) {
            fail(s, kBadOctet);
            return false;
        }
    }
    const uint32_t cp = vormak::utf8_assemble(p, N);
    if (cp < vormak::utf8_min_code_point(N)) {
        fail(s, N == 2 ? kOverlong2 : N == 3 ? kOverlong3 : kOverlong4);
        return false;
    }
    out += vormak::utf8_encode(cp, reinterpret_cast<char *>(out));
    p += N;
    return true;
}

// A string decoded into the scratch buffer: its bytes end at end, and nul is
// the first NUL among them, or null when there is none. A NUL is decoded only
// from a \u0000 escape: every other character writes nonzero bytes (a plain
// byte is never NUL, a multi-byte encoding has every byte at 0x80 or above).
// end is null after a failure.
struct DecodedString {
    char *end;
    char *nul;
};

// A failure inside a string: recorded as fail records it.
inline DecodedString fail_string(JsonDecodeState *s, const char *message)
{
    fail(s, message);
    return {nullptr, nullptr};
}

// Each decoded character is written as its UTF-8 encoding. That never takes
// more bytes than the text it came from: a plain byte writes 1 for 1, a 2-, 3-
// or 4-byte sequence writes a code point of 0x80..0x7FF, 0x800..0xFFFF or
// 0x10000..0x1FFFFF, that is 2, 3 or 4 bytes; a two-character escape writes
// 1; a \u escape consumes 6 and writes at most 3 (a unit below 0x10000), or
// 4 for the low half of a surrogate pair, whose high half wrote nothing. The
// closing quote consumes a byte and writes none, so a buffer of the size of
// the remaining text always has room and the loop needs no bound check.
__attribute__((noinline)) DecodedString decode_string_bytes(JsonDecodeState *s)
{
    const char *body = s->cursor + 1;
    s->cursor = body;
    s->lastKind = JSON_KIND_INVALID;
    const auto needed = static_cast<size_t>(s->end - body);
    if (static_cast<size_t>(s->scratchEnd - s->scratchStart) < needed && !grow_scratch(s, needed))
        return {nullptr, nullptr};

    auto *out = reinterpret_cast<unsigned char *>(s->scratchStart);
    auto *p = reinterpret_cast<const unsigned char *>(body);
    const auto *const textEnd = reinterpret_cast<const unsigned char *>(s->end);
    // The high half of a surrogate pair waiting for its low half (never 0),
    // or 0.
    uint32_t high = 0;
    unsigned char *nul = nullptr;
    for (;;) {
        copy_plain(p, out, textEnd);

        const unsigned lead = p[0];
        switch (g_decoderLookup[lead]) {
        case kQuote:
            s->lastKind = JSON_KIND_UTF8;
            s->cursor = reinterpret_cast<const char *>(p + 1);
            return {reinterpret_cast<char *>(out), reinterpret_cast<char *>(nul)};
        case kEscape: {
            const unsigned char e = p[1];
            if (e == 'u') {
                uint32_t unit = 0;
                for (int i = 2; i < 6; ++i) {
                    const uint8_t h = vormak::kHexValues[p[i]];
                    if (h == vormak::kNotHex)
                        return fail_string(s, p[i] == 0 ? kUnterminatedUnicode : kBadUnicode);
                    unit = unit * 16 + h;
                }
                if (!high) {
                    if ((unit & 0xFC00) == 0xD800) {
                        high = unit;
                    } else {
                        if (unit == 0 && !nul)
                            nul = out;
                        out += vormak::utf8_encode(unit, reinterpret_cast<char *>(out));
                    }
                } else {
                    if ((unit & 0xFC00) != 0xDC00)
                        return fail_string(s, kUnpairedHigh);
                    const uint32_t cp = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
                    out += vormak::utf8_encode(cp, reinterpret_cast<char *>(out));
                    high = 0;
                }
                p += 6;
            } else if (g_escapes[e] != 0) {
                *out++ = g_escapes[e];
                p += 2;
            } else {
                return fail_string(s, e == 0 ? kUnterminatedEscape : kUnknownEscape);
            }
            break;
        }
        // A shortest-form sequence whose following bytes are all 0x80..0xBF
        // re-encodes to its own bytes, so it is copied as it is; every other
        // sequence is decoded and encoded again (reencode_sequence). Following
        // bytes are read in order, each only after the one before it was
        // found to be one.
        case kLead2: {
            if ((p[1] & 0xC0) == 0x80 && lead >= 0xC2) {
                out[0] = p[0];
                out[1] = p[1];
                out += 2;
                p += 2;
                break;
            }
            if (!reencode_sequence<2>(s, p, out))
                return {nullptr, nullptr};
            break;
        }
        case kLead3: {
            if (well_formed3(p)) {
                // Text in many scripts is a run of such sequences.
                do {
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = p[2];
                    out += 3;
                    p += 3;
                } while ((p[0] & 0xF0) == 0xE0 && well_formed3(p));
                break;
            }
            if (!reencode_sequence<3>(s, p, out))
                return {nullptr, nullptr};
            break;
        }
        case kLead4: {
            if ((p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80 &&
                (lead > 0xF0 || p[1] >= 0x90)) {
                std::memcpy(out, p, 4);
                out += 4;
                p += 4;
                break;
            }
            if (!reencode_sequence<4>(s, p, out))
                return {nullptr, nullptr};
            break;
        }
        case kEnd:
            return fail_string(s, kUnmatchedQuote);
        default:  // kBadLead
            return fail_string(s, kBadSequenceLength);
        }
    }
}

// A string value: its bytes decoded into the scratch buffer by the one
// loop above, then handed to the sink.
template <class Sink> inline JsonHandle decode_string(JsonDecodeState *s)
{
    const DecodedString d = decode_string_bytes(s);
    return d.end ? Sink::newString(s, s->scratchStart, d.end, d.nul) : nullptr;
}

// ---- containers ----

bool open_container(JsonDecodeState *s)
{
    if ((++s->depth & ~kDepthFlags) > JSON_DECODE_MAX_DEPTH) {
        fail(s, kDepthLimit);
        return false;
    }
    return true;
}

// A container's closing bracket: one level up, the container to
// releaseObject, and the kind an array or object records.
template <class Sink> inline JsonHandle close_container(JsonDecodeState *s, JsonHandle container)
{
    --s->depth;
    Sink::releaseObject(s, container);
    s->lastKind = JSON_KIND_INVALID;
    return container;
}

// The containers are called, not inlined: each loop then holds its items'
// scalar decoders inline and recurses only for nested containers.
template <class Sink> __attribute__((noinline)) JsonHandle decode_array(JsonDecodeState *s)
{
    if (!open_container(s))
        return nullptr;
    JsonHandle array = Sink::newArray(s);
    s->lastKind = JSON_KIND_INVALID;
    ++s->cursor;
    bool afterComma = false;
    for (;;) {
        s->cursor = skip_whitespace(s->cursor, s->end);
        if (*s->cursor == ']') {
            --s->depth;
            if (!afterComma) {
                ++s->cursor;
                return array;  // empty: no releaseObject
            }
            // Fixed on purpose: this line on standard output comes before
            // the release, as callers have always seen it; programs and
            // their tests read it there. Quiet runs leave it out.
            if (!(s->depth & kQuietBit))
                std::puts("release object");
            Sink::releaseObject(s, array);
            return fail(s, kArrayTrailingComma);
        }
        JsonHandle item = decode_value<Sink>(s);
        if (!item) {
            Sink::releaseObject(s, array);
            return nullptr;
        }
        Sink::arrayAddItem(s, array, item);
        s->cursor = skip_whitespace(s->cursor, s->end);
        const char c = *s->cursor++;
        if (c == ',') {
            afterComma = true;
            continue;
        }
        if (c == ']') {
            return close_container<Sink>(s, array);
        }
        Sink::releaseObject(s, array);
        return fail(s, kArrayBadSeparator);
    }
}

template <class Sink>
__attribute__((noinline)) JsonHandle decode_object(JsonDecodeState *s)
{
    if (!open_container(s))
        return nullptr;
    JsonHandle object = Sink::newObject(s);
    ++s->cursor;
    for (;;) {
        s->cursor = skip_whitespace(s->cursor, s->end);
        if (*s->cursor == '}') {
            // Also ends an object after a trailing comma.
            ++s->cursor;
            return close_container<Sink>(s, object);
        }
        s->lastKind = JSON_KIND_INVALID;
        // Keys are nearly always strings: those skip the dispatch.
        JsonHandle key =
            *s->cursor == '"' ? decode_string<Sink>(s) : decode_value<Sink>(s);
        if (!key) {
            Sink::releaseObject(s, object);
            return nullptr;
        }
        if (s->lastKind != JSON_KIND_UTF8) {
            Sink::releaseObject(s, object);
            Sink::releaseObject(s, key);
            return fail(s, kKeyNotString);
        }
        s->cursor = skip_whitespace(s->cursor, s->end);
        if (*s->cursor++ != ':') {
            Sink::releaseObject(s, object);
            Sink::releaseObject(s, key);
            return fail(s, kNoColon);
        }
        s->cursor = skip_whitespace(s->cursor, s->end);
        JsonHandle value = decode_value<Sink>(s);
        if (!value) {
            Sink::releaseObject(s, object);
            Sink::releaseObject(s, key);
            return nullptr;
        }
        Sink::objectAddKey(s, object, key, value);
        s->cursor = skip_whitespace(s->cursor, s->end);
        const char c = *s->cursor++;
        if (c == ',')
            continue;
        if (c == '}') {
            return close_container<Sink>(s, object);
        }
        Sink::releaseObject(s, object);
        return fail(s, kObjectBadSeparator);
    }
}

// ---- dispatch ----

template <class Sink>
__attribute__((always_inline)) inline JsonHandle decode_value(JsonDecodeState *s)
{
    for (;;) {
        switch (*s->cursor) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
            s->cursor = skip_whitespace(s->cursor, s->end);
            continue;
        case '"':
            return decode_string<Sink>(s);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return decode_number<Sink>(s);
        case '[':
            return decode_array<Sink>(s);
        case '{':
            return decode_object<Sink>(s);
        case 't':
            return decode_literal<Sink, JSON_KIND_TRUE>(s, "rue", 3, kBadTrue);
        case 'f':
            return decode_literal<Sink, JSON_KIND_FALSE>(s, "alse", 4, kBadFalse);
        case 'n':
            return decode_literal<Sink, JSON_KIND_NULL>(s, "ull", 3, kBadNull);
        default:
            return fail(s, kExpectedValue);
        }
    }
}

bool rounds_to_nearest()
{
    return std::fegetround() == FE_TONEAREST;
}

// A run checks the number environment once, and only when it may need it.
__attribute__((noinline)) JsonHandle decode_run(JsonDecodeState *s)
{
    const unsigned flag = s->decoder->usePreciseFloat && rounds_to_nearest() ? kEnvCheckedBit : 0;
    s->depth |= flag;
    JsonHandle result = decode_value<CallbackSink>(s);
    s->depth &= ~flag;
    return result;
}

// The blob adapter's run: its own instantiation when rounding is to nearest,
// over a blob_sink::Run that holds the state and the root's end; otherwise,
// a rare case, the callback run, which then finds the same mode and checks
// it per number, and whose callbacks append the same fields. Either way the
// adapter's target learns where the running state's cursor is, so that a
// refused append can note its place.
__attribute__((noinline)) JsonHandle decode_blob_run(JsonDecodeState *s)
{
    vormak::blob_sink::Target *target = vormak::blob_sink::target_of(s->userData);
    if (!rounds_to_nearest()) {
        target->cursor = &s->cursor;
        return decode_run(s);
    }
    vormak::blob_sink::Run run;
    vormak::blob_sink::start_run(&run, *s);
    target->cursor = &run.state.cursor;
    JsonHandle result = decode_value<BlobSink>(&run.state);
    vormak::blob_sink::sync(&run);
    *s = run.state;
    return result;
}

// A whole text: one value, then only whitespace.
// depthFlags: kQuietBit for a quiet run, else 0.
template <JsonHandle (*kRun)(JsonDecodeState *)>
JsonHandle decode_document(JsonDecoder *decoder, const char *text, size_t length,
                           unsigned depthFlags = 0)
{
    char scratch[JSON_DECODE_SCRATCH_SIZE];
    JsonDecodeState s;
    s.cursor = text;
    s.end = text + length;
    s.scratchStart = scratch;
    s.scratchEnd = scratch + sizeof scratch;
    s.scratchOnHeap = 0;
    s.lastKind = JSON_KIND_INVALID;
    s.depth = depthFlags;
    s.userData = decoder->userData;
    s.decoder = decoder;
    decoder->errorMessage = nullptr;
    decoder->errorPosition = nullptr;

    JsonHandle result = kRun(&s);
    if (s.scratchOnHeap)
        decoder->freeFunc(s.scratchStart);
    if (decoder->errorMessage)
        return nullptr;
    if (s.cursor < s.end)
        s.cursor = skip_whitespace(s.cursor, s.end);
    if (s.cursor == s.end)
        return result;
    if (!result)
        return nullptr;
    decoder->releaseObject(s.userData, result);
    fail(&s, kTrailingData);
    return nullptr;
}

}  // namespace

extern "C" {

JsonHandle decode_any(JsonDecodeState *state)
{
    return decode_run(state);
}

JsonHandle JSON_DecodeObject(JsonDecoder *decoder, const char *text, size_t length)
{
    return decode_document<decode_run>(decoder, text, length);
}

}  // extern "C"

namespace vormak {

JsonHandle decode_to_blob(JsonDecoder *decoder, const char *text, size_t length)
{
    const bool quiet = blob_sink::target_of(decoder->userData)->quiet;
    return decode_document<decode_blob_run>(decoder, text, length, quiet ? kQuietBit : 0);
}

}  // namespace vormak
