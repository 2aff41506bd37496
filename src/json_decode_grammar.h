// The JSON decoder's grammar, written once over a sink: whitespace, literals,
// numbers, strings, arrays and objects, their messages and positions. A sink
// is a struct of static members that take each decoded value:
//
//   kAlwaysPrecise            true when every run reads reals correctly
//                             rounded; else usePreciseFloat decides
//   env_checked(s)            whether rounding to nearest was found at the
//                             start of the run (see kEnvCheckedBit)
//   string(s)                 decodes the string whose quote is at s->cursor
//                             (with decode_string_run) and takes it
//   string_called(s)          the same, called: for the rare places
//   newLiteral<kKind>(s), newObject(s), newArray(s), newInteger(s, v),
//   newLong(s, v), newUnsignedLong(s, v), newDouble(s, v),
//   objectAddKey(s, o, k, v), arrayAddItem(s, a, item), releaseObject(s, h)
//                             as the JsonDecoder callbacks of the same names
//
// CallbackSink (json_decode.cpp) calls the caller's JsonDecoder; BlobSink
// (json_to_blob.cpp) appends blob fields directly. Internal to the library.
#ifndef VORMAK_SRC_JSON_DECODE_GRAMMAR_H
#define VORMAK_SRC_JSON_DECODE_GRAMMAR_H

#include <array>
#include <cerrno>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "json_messages.h"
#include "number_parse.h"
#include "profile.h"
#include "text_scan.h"
#include "text_toolkit.h"
#include "utf8.h"
#include "vormak/json_decode.h"

namespace vormak {
namespace json_grammar {

// The messages (json_messages.h): matched byte for byte by callers.
using namespace vormak::decode_messages;

// ---- Failures and the run's flags --------------------------------------------

// Failures are reported at the byte before the cursor; that may be one byte
// before the text, so the address is formed without pointer arithmetic.
__attribute__((cold, noinline)) inline JsonHandle fail(JsonDecodeState *s, const char *message)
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
// write nothing on standard output. Set for the whole run by its driver.
constexpr unsigned kQuietBit = kEnvCheckedBit >> 1;
constexpr unsigned kDepthFlags = kEnvCheckedBit | kQuietBit;
static_assert(JSON_DECODE_MAX_DEPTH < kQuietBit, "depths stay below the flags");

inline bool rounds_to_nearest()
{
    return std::fegetround() == FE_TONEAREST;
}

// ---- Whitespace ----------------------------------------------------------------

__attribute__((always_inline)) inline bool is_whitespace(unsigned char c)
{
    constexpr uint64_t kMask = (1ull << '\t') | (1ull << '\n') | (1ull << '\r') | (1ull << ' ');
    return c <= ' ' && ((kMask >> c) & 1);
}

// Word loads are made only where the whole word lies before `end`, so they
// stay inside the caller's text.
constexpr uint64_t kEightSpaces = 0x2020202020202020ull;

// Skips whitespace a word at a time: the leading spaces of the next 8 bytes
// (the first byte being the word's most significant) in one step.
VORMAK_FAST_INLINE const char *skip_whitespace_words(const char *p, const char *end)
{
    while (is_whitespace(static_cast<unsigned char>(*p))) {
        if (end - p >= 8) {
            const uint64_t x = load_be64(p) ^ kEightSpaces;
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

// Runs of three or more bytes, as indentation makes them: 16 bytes at a time
// where the vector unit allows, while 16 bytes remain before end.
__attribute__((noinline)) inline const char *skip_long_whitespace(const char *p, const char *end)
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

// Whitespace from p, whose byte is one: the one byte of ", " or ": " is
// tested inline (in the fast profile); longer runs go to the wide skip. A
// whitespace byte is never the NUL at end, so the byte after it is readable.
VORMAK_FAST_INLINE const char *skip_whitespace_from(const char *p, const char *end)
{
    if (!is_whitespace(static_cast<unsigned char>(p[1])))
        return p + 1;
    return skip_long_whitespace(p + 2, end);
}

// Most places have no whitespace: that test is inline everywhere.
__attribute__((always_inline)) inline const char *skip_whitespace(const char *p, const char *end)
{
    if (__builtin_expect(!is_whitespace(static_cast<unsigned char>(p[0])), 1))
        return p;
    return skip_whitespace_from(p, end);
}

// skip_whitespace_from as one called copy.
__attribute__((noinline)) inline const char *skip_whitespace_called(const char *p, const char *end)
{
    return skip_whitespace_from(p, end);
}

// A whitespace run expected before a member or a closing bracket (see
// skip_expected_whitespace): its length and, where the scanner has 16-byte
// blocks, the bytes that must be spaces to confirm it, bit i for byte i:
// those after its first, or for a length the 32-byte test cannot confirm
// (0, or above 31) bit 32, which no such test has.
struct ExpectedRun {
    size_t length;
    uint64_t spaces;
};

VORMAK_FAST_INLINE ExpectedRun expected_run(size_t length)
{
    if constexpr (!kScanBlocks)
        return {length, 0};
    return {length, length - 1 < 31 ? (uint64_t{1} << length) - 2 : uint64_t{1} << 32};
}

// Whitespace from p that is expected to be expect.length bytes long: the
// run before the previous member of the same container (indentation repeats
// from member to member), for the first member and the closing bracket the
// guess from the container's Indentation, 0 for none. When it is that long
// the result is p + expect.length, which the loop goes on from while the test
// of the bytes, a predicted branch, only confirms it: the next member's work
// does not wait on the scan. Otherwise the run's end as skip_whitespace
// finds it, its length kept in expect for the next member; no run at all
// (p's byte is not whitespace, as in compact text) changes nothing.
VORMAK_FAST_INLINE const char *skip_expected_whitespace(const char *p, const char *end,
                                                        ExpectedRun &expect)
{
    if (__builtin_expect(!is_whitespace(static_cast<unsigned char>(p[0])), 0))
        return p;
#if VORMAK_SSE2
    if constexpr (kScanBlocks) {
        // The run as indentation has it: p's byte, then spaces up to the
        // byte at p + expect.length, which is above ' ' (no whitespace).
        // Runs of other bytes take the general skip.
        if (end - p >= 32) {
            if (__builtin_expect((space_mask32(p) & expect.spaces) == expect.spaces &&
                                     static_cast<unsigned char>(p[expect.length]) > ' ',
                                 1))
                return p + expect.length;
        }
    }
#endif
    const char *q = skip_whitespace_called(p, end);
    expect = expected_run(static_cast<size_t>(q - p));
    return q;
}

// Whitespace after a member's value, where the closing bracket's run may
// come: none (most often), or a run expected to be `expect` bytes long.
VORMAK_FAST_INLINE const char *skip_whitespace_after_value(const char *p, const char *end,
                                                           size_t expect)
{
    if (__builtin_expect(!is_whitespace(static_cast<unsigned char>(p[0])), 1))
        return p;
    ExpectedRun run = expected_run(expect);
    return skip_expected_whitespace(p, end, run);
}

// ---- Literals --------------------------------------------------------------------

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

// ---- Numbers ---------------------------------------------------------------------

// The whole number again through the general conversion: texts the digit
// readers leave undecided, and every real in another rounding mode. Stores
// the value and moves the cursor past the number; false, with the failure
// recorded, where strtod reports ERANGE. The value is stored, not returned
// with the end in one struct, so that the readings the digit readers decide
// keep theirs in registers.
__attribute__((noinline)) inline bool decode_precise_text(JsonDecodeState *s, bool envChecked,
                                                          double *value)
{
    errno = 0;
    const char *end;
    if (!parse_real(s->cursor, value, &end, envChecked)) {
        fail(s, kRangeError);
        return false;
    }
    s->cursor = end;
    return true;
}

// The fraction and exponent of the number whose integer digits start at
// digits and end at p, on the '.', 'e' or 'E' there, their value integer.
// Called in the fast profile: reals are rare beside integers in most texts,
// and each loop keeps only the integer path inline.
template <class Sink>
VORMAK_FAST_NOINLINE JsonHandle decode_real(JsonDecodeState *s, const char *digits, const char *p,
                                            uint64_t value, bool negative)
{
    if (Sink::kAlwaysPrecise || s->decoder->usePreciseFloat) {
        const bool envChecked = Sink::env_checked(s);
        if (envChecked) {
            const RealRead r = read_real_rest_precise(digits, p, s->end, value, negative);
            if (r.ok) {
                s->cursor = r.end;
                return Sink::newDouble(s, r.value);
            }
        }
        double v;
        return decode_precise_text(s, envChecked, &v) ? Sink::newDouble(s, v) : nullptr;
    }
    const RealRead r = read_real_rest_fast(p, s->end, value, negative);
    s->cursor = r.end;
    s->lastKind = JSON_KIND_DOUBLE;
    return Sink::newDouble(s, r.value);
}

// An integer whose magnitude, value, is 2^31 or more (at most 2^63 when
// negative): to newUnsignedLong from 2^63 on, else to newLong. Called in the
// fast profile: the loops keep only the 32-bit integers inline.
template <class Sink>
VORMAK_FAST_NOINLINE JsonHandle decode_wide_integer(JsonDecodeState *s, uint64_t value,
                                                    bool negative)
{
    if (!negative && value >= (1ull << 63))
        return Sink::newUnsignedLong(s, value);
    const uint64_t bits = negative ? 0 - value : value;
    return Sink::newLong(s, static_cast<int64_t>(bits));
}

// A number: its integer part here, inline in the loops in the fast profile
// (one called copy with all of it in the small one), a fraction or an
// exponent through decode_real.
template <class Sink>
VORMAK_SMALL_NOINLINE JsonHandle decode_number(JsonDecodeState *s)
{
    const char *const digits = s->cursor + (*s->cursor == '-');
    const bool negative = digits != s->cursor;

    // The magnitude never shrinks, so the 2^63 bound of negative numbers can
    // be tested once after the digits.
    uint64_t value;
    const char *p = read_integer_part(digits, s->end, &value);
    if (!p)
        return fail(s, negative ? kTooSmall : kTooBig);
    constexpr uint64_t kTwo63 = 1ull << 63;
    if (negative && value > kTwo63)
        return fail(s, kTooSmall);

    if (*p == '.' || (*p | 0x20) == 'e')
        return decode_real<Sink>(s, digits, p, value, negative);

    s->cursor = p;
    s->lastKind = JSON_KIND_INT;
    if (value >= (1ull << 31))
        return decode_wide_integer<Sink>(s, value, negative);
    const auto magnitude = static_cast<int32_t>(value);
    return Sink::newInteger(s, negative ? -magnitude : magnitude);
}

// decode_number as one called copy, for decode_value_called and negative
// numbers in the fast profile.
template <class Sink>
__attribute__((noinline)) JsonHandle decode_number_called(JsonDecodeState *s)
{
    return decode_number<Sink>(s);
}

// ---- Strings ---------------------------------------------------------------------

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

constexpr std::array<uint8_t, 256> make_string_classes()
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
inline constexpr std::array<uint8_t, 256> kStringClasses = make_string_classes();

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
inline constexpr std::array<uint8_t, 256> kEscapes = make_escape_table();

// A string being decoded: the next text byte, the next output byte, the
// first NUL written or null (a NUL is decoded only from a \u0000 escape:
// every other character writes nonzero bytes), and the high half of a
// surrogate pair waiting for its low half (never 0), or 0.
struct StringWork {
    const unsigned char *p;
    unsigned char *out;
    unsigned char *nul;
    uint32_t high;
};

// How the decode of a string stopped: at its closing quote (the cursor is
// after it), at a failure (recorded), or, in a bounded decode, where its
// output room ends (the work says where to go on).
enum class StringEnd { kDone, kFailed, kNoRoom };

// Each decoded character is written as its UTF-8 encoding. That never takes
// more bytes than the text it came from: a plain byte writes 1 for 1, a 2-, 3-
// or 4-byte sequence writes a code point of 0x80..0x7FF, 0x800..0xFFFF or
// 0x10000..0x1FFFFF, that is 2, 3 or 4 bytes; a two-character escape writes
// 1; a \u escape consumes 6 and writes at most 3 (a unit below 0x10000), or
// 4 for the low half of a surrogate pair, whose high half wrote nothing. The
// closing quote consumes a byte and writes none. So from any point of a
// string, output beside a buffer of the size of the remaining text never runs
// out, and an output room of R bytes from there lasts while the text read
// since stays below R.
//
// An unbounded decode has such a buffer: it needs no bound check. A bounded
// one (StringRoom) stops with kNoRoom before a step could write past its room,
// and goes on from the work it leaves once given more.

// The room of a bounded decode, as bounds on the text pointer (integers:
// they may lie outside the text): a step starts only at or below `step`,
// which leaves 16 bytes of output room (the most one step or one vector store
// writes), and a run of plain bytes is copied only up to `copy`, where the
// room ends.
struct StringRoom {
    uintptr_t step;
    uintptr_t copy;
};

__attribute__((always_inline)) inline uintptr_t address(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// The room for work w when its output may reach roomEnd.
__attribute__((always_inline)) inline StringRoom room_for(const StringWork &w,
                                                          const unsigned char *roomEnd)
{
    const uintptr_t copy = address(w.p) + (address(roomEnd) - address(w.out));
    return {copy - 16, copy};
}

// An unbounded decode's room: every bound passes.
constexpr StringRoom kUnbounded = {UINTPTR_MAX, UINTPTR_MAX};

// The bytes a run of plain bytes ends at: NUL, quote, backslash and the lead
// bytes of 0xC0 and above (following bytes 0x80..0xBF are copied as they
// are).
inline constexpr StopSet kStringStops = {1, 0xC0, {'"', '\\'}, 2};

// Where a copy from p may read and write up to: the text's end, or in a
// bounded decode the room's copy bound when that comes first (never before
// p).
template <bool kBounded>
__attribute__((always_inline)) inline const unsigned char *
copy_end(const unsigned char *p, const unsigned char *textEnd, const StringRoom &room)
{
    if (!kBounded || room.copy >= address(textEnd))
        return textEnd;
    return room.copy > address(p) ? reinterpret_cast<const unsigned char *>(room.copy) : p;
}

// The slow step of a UTF-8 sequence of N bytes (2, 3 or 4) at p whose lead
// byte is in place but that is not a shortest-form sequence with following
// bytes 0x80..0xBF: decoded leniently and encoded again at out, both pointers
// advanced over it. Following bytes need only their top bit, each read only
// after the one before it passed; the code point must need all N bytes.
// False, with the failure recorded, otherwise.
template <size_t N>
__attribute__((always_inline)) inline bool
reencode_sequence(JsonDecodeState *s, const unsigned char *&p, unsigned char *&out)
{
    static_assert(N >= 2 && N <= 4, "a multi-byte sequence has 2 to 4 bytes");
    for (size_t i = 1; i < N; ++i) {
        if (!(p[i] & 0x80)) {
            fail(s, kBadOctet);
            return false;
        }
    }
    const uint32_t cp = utf8_assemble(p, N);
    if (cp < utf8_min_code_point(N)) {
        fail(s, N == 2 ? kOverlong2 : N == 3 ? kOverlong3 : kOverlong4);
        return false;
    }
    out += utf8_encode(cp, reinterpret_cast<char *>(out));
    p += N;
    return true;
}

// Opens the string whose quote is at the cursor: the cursor moves to its
// first byte (failures inside the string are placed on the quote) and the
// work starts there, writing at out.
__attribute__((always_inline)) inline StringWork begin_string(JsonDecodeState *s,
                                                              unsigned char *out)
{
    const char *body = s->cursor + 1;
    s->cursor = body;
    s->lastKind = JSON_KIND_INVALID;
    return {reinterpret_cast<const unsigned char *>(body), out, nullptr, 0};
}

// Decodes the string of w from where w stands (see begin_string), leaving w
// where it stopped. Inline in each sink's string writer, whose registers it
// keeps.
template <bool kBounded>
__attribute__((always_inline)) inline StringEnd decode_string_run(JsonDecodeState *s, StringWork &w,
                                                                  const StringRoom &room)
{
    const unsigned char *p = w.p;
    unsigned char *out = w.out;
    unsigned char *nul = w.nul;
    uint32_t high = w.high;
    const auto *const textEnd = reinterpret_cast<const unsigned char *>(s->end);
    StringEnd how = StringEnd::kFailed;
    const char *message = nullptr;
    for (;;) {
        // The run of plain bytes: the scanner stores at most as many bytes
        // as it may read, and the output never runs ahead of the text it
        // came from, so its stores stay inside the room (or the scratch
        // buffer of the remaining text).
        {
            const unsigned char *const stop = copy_end<kBounded>(p, textEnd, room);
            char *dst = reinterpret_cast<char *>(out);
            p = copy_plain<kStringStops>(p, stop, stop, dst);
            out = reinterpret_cast<unsigned char *>(dst);
        }
        if (kBounded && address(p) > room.step) {
            how = StringEnd::kNoRoom;
            goto stop;
        }

        const unsigned lead = p[0];
        switch (kStringClasses[lead]) {
        case kQuote:
            s->lastKind = JSON_KIND_UTF8;
            s->cursor = reinterpret_cast<const char *>(p + 1);
            how = StringEnd::kDone;
            goto stop;
        case kEscape: {
            const unsigned char e = p[1];
            if (e == 'u') {
                uint32_t unit = 0;
                for (int i = 2; i < 6; ++i) {
                    const uint8_t h = kHexValues[p[i]];
                    if (h == kNotHex) {
                        message = p[i] == 0 ? kUnterminatedUnicode : kBadUnicode;
                        goto failed;
                    }
                    unit = unit * 16 + h;
                }
                if (!high) {
                    if ((unit & 0xFC00) == 0xD800) {
                        high = unit;
                    } else {
                        if (unit == 0 && !nul)
                            nul = out;
                        out += utf8_encode(unit, reinterpret_cast<char *>(out));
                    }
                } else {
                    if ((unit & 0xFC00) != 0xDC00) {
                        message = kUnpairedHigh;
                        goto failed;
                    }
                    const uint32_t cp = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
                    out += utf8_encode(cp, reinterpret_cast<char *>(out));
                    high = 0;
                }
                p += 6;
            } else if (kEscapes[e] != 0) {
                *out++ = kEscapes[e];
                p += 2;
            } else {
                message = e == 0 ? kUnterminatedEscape : kUnknownEscape;
                goto failed;
            }
            break;
        }
        // A shortest-form sequence whose following bytes are all 0x80..0xBF
        // re-encodes to its own bytes, so it is copied as it is; every other
        // sequence is decoded and encoded again (reencode_sequence). Tested
        // inline, byte by byte (utf8_copies_as_is): the run check of utf8.h,
        // 15 bytes at a time, measured slower on the short runs of mixed text;
        // only the runs of three-byte sequences are copied 15 bytes a step.
        case kLead2: {
            if (lead >= 0xC2 && utf8_copies_as_is<2>(p)) {
                out[0] = p[0];
                out[1] = p[1];
                out += 2;
                p += 2;
                break;
            }
            if (!reencode_sequence<2>(s, p, out))
                goto stop;
            break;
        }
        case kLead3: {
            if (utf8_copies_as_is<3>(p)) {
                // Text in many scripts is a run of such sequences: copied
                // 15 bytes a step from its start where the scanner has
                // 16-byte blocks, then one by one.
                const auto goes_on = [&] {
                    return (p[0] & 0xF0) == 0xE0 && utf8_copies_as_is<3>(p) &&
                           (!kBounded || address(p) <= room.step);
                };
                const unsigned char *const from = p;
                copy_three_byte_blocks(p, out, textEnd, kBounded ? room.step : UINTPTR_MAX);
                if (p != from && !goes_on())
                    break;
                do {
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = p[2];
                    out += 3;
                    p += 3;
                } while (goes_on());
                break;
            }
            if (!reencode_sequence<3>(s, p, out))
                goto stop;
            break;
        }
        case kLead4: {
            if (utf8_copies_as_is<4>(p)) {
                std::memcpy(out, p, 4);
                out += 4;
                p += 4;
                break;
            }
            if (!reencode_sequence<4>(s, p, out))
                goto stop;
            break;
        }
        case kEnd: message = kUnmatchedQuote; goto failed;
        default:  // kBadLead
            message = kBadSequenceLength;
            goto failed;
        }
    }
failed:
    fail(s, message);
stop:
    w = {p, out, nul, high};
    return how;
}

// The string loop as one called copy, bounded (an unbounded decode passes
// kUnbounded): for the sinks' rare paths, and for every decode in the small
// profile.
__attribute__((noinline)) inline StringEnd decode_string_called(JsonDecodeState *s, StringWork &w,
                                                                const StringRoom &room)
{
    return decode_string_run<true>(s, w, room);
}

// The string loop as the sinks' common paths take it: inline in the fast
// profile, the called copy in the small one.
template <bool kBounded>
__attribute__((always_inline)) inline StringEnd decode_string(JsonDecodeState *s, StringWork &w,
                                                              const StringRoom &room)
{
    if constexpr (kSmallProfile)
        return decode_string_called(s, w, room);
    else
        return decode_string_run<kBounded>(s, w, room);
}

// ---- Containers --------------------------------------------------------------

// The whitespace runs around a container that is a member of another, as
// indented text has them: the run before that member (outer: the closing
// bracket's run too, at the member's column) and the one expected before
// the container's first member (first: one level deeper). Zero for none; a
// wrong guess costs only the prediction.
struct Indentation {
    size_t outer;
    size_t first;
};

template <class Sink>
JsonHandle decode_array(JsonDecodeState *s, Indentation around);
template <class Sink>
JsonHandle decode_object(JsonDecodeState *s, Indentation around);
template <class Sink, bool kRare = false>
inline JsonHandle decode_value(JsonDecodeState *s, Indentation around = {0, 0});
template <class Sink>
JsonHandle decode_value_called(JsonDecodeState *s);

VORMAK_FAST_INLINE bool open_container(JsonDecodeState *s)
{
    if ((++s->depth & ~kDepthFlags) > JSON_DECODE_MAX_DEPTH) {
        fail(s, kDepthLimit);
        return false;
    }
    return true;
}

// A container's closing bracket: one level up, the container to
// releaseObject, and the kind an array or object records.
template <class Sink>
inline JsonHandle close_container(JsonDecodeState *s, JsonHandle container)
{
    --s->depth;
    Sink::releaseObject(s, container);
    s->lastKind = JSON_KIND_INVALID;
    return container;
}

// "[]", as decode_array takes it (which releases no empty array), without
// the call: empty arrays are common in indented data.
template <class Sink>
__attribute__((always_inline)) inline JsonHandle empty_array(JsonDecodeState *s)
{
    if (!open_container(s))
        return nullptr;
    JsonHandle array = Sink::newArray(s);
    s->lastKind = JSON_KIND_INVALID;
    --s->depth;
    s->cursor += 2;
    return array;
}

// The containers are called, not inlined: each loop then holds its items'
// scalar decoders inline and recurses only for nested containers.
template <class Sink>
__attribute__((noinline)) JsonHandle decode_array(JsonDecodeState *s, Indentation around)
{
    if (!open_container(s))
        return nullptr;
    JsonHandle array = Sink::newArray(s);
    s->lastKind = JSON_KIND_INVALID;
    ++s->cursor;
    bool afterComma = false;
    ExpectedRun indent = expected_run(around.first);
    for (;;) {
        s->cursor = skip_expected_whitespace(s->cursor, s->end, indent);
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
        JsonHandle item = decode_value<Sink>(s, {indent.length, 2 * indent.length - around.outer});
        if (!item) {
            Sink::releaseObject(s, array);
            return nullptr;
        }
        Sink::arrayAddItem(s, array, item);
        s->cursor = skip_whitespace_after_value(s->cursor, s->end, around.outer);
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
__attribute__((noinline)) JsonHandle decode_object(JsonDecodeState *s, Indentation around)
{
    if (!open_container(s))
        return nullptr;
    JsonHandle object = Sink::newObject(s);
    ++s->cursor;
    ExpectedRun indent = expected_run(around.first);
    for (;;) {
        s->cursor = skip_expected_whitespace(s->cursor, s->end, indent);
        if (*s->cursor == '}') {
            // Also ends an object after a trailing comma.
            ++s->cursor;
            return close_container<Sink>(s, object);
        }
        s->lastKind = JSON_KIND_INVALID;
        // Keys are nearly always strings: those skip the dispatch.
        JsonHandle key = *s->cursor == '"' ? Sink::string(s) : decode_value_called<Sink>(s);
        if (!key) {
            Sink::releaseObject(s, object);
            return nullptr;
        }
        if (s->lastKind != JSON_KIND_UTF8) {
            Sink::releaseObject(s, object);
            Sink::releaseObject(s, key);
            return fail(s, kKeyNotString);
        }
        const char *colon = s->cursor;
        if (*colon != ':')
            colon = skip_whitespace(colon, s->end);
        if (*colon != ':') {
            s->cursor = colon + 1;
            Sink::releaseObject(s, object);
            Sink::releaseObject(s, key);
            return fail(s, kNoColon);
        }
        // The space of ": ", by a predicted branch; decode_value skips any
        // other whitespace.
        s->cursor = colon + 1;
        if (__builtin_expect(colon[1] == ' ', 1))
            s->cursor = colon + 2;
        JsonHandle value = decode_value<Sink>(s, {indent.length, 2 * indent.length - around.outer});
        if (!value) {
            Sink::releaseObject(s, object);
            Sink::releaseObject(s, key);
            return nullptr;
        }
        Sink::objectAddKey(s, object, key, value);
        s->cursor = skip_whitespace_after_value(s->cursor, s->end, around.outer);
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

// ---- Dispatch ----------------------------------------------------------------

// With kRare (decode_value_called) a string goes through the sink's called
// writer, so that only the loops hold its inline one.
template <class Sink, bool kRare>
__attribute__((always_inline)) inline JsonHandle decode_value(JsonDecodeState *s,
                                                              Indentation around)
{
    for (;;) {
        // Strings, numbers and containers, the most common values, by
        // direct tests in the fast profile: each is a branch of its own to
        // predict, where the table's one jump has every kind to choose from.
        // An empty array ("[]", common in indented data) is taken inline.
        const char c = *s->cursor;
        if constexpr (!kSmallProfile) {
            if (c == '"')
                return kRare ? Sink::string_called(s) : Sink::string(s);
            if (static_cast<unsigned char>(c - '0') < 10)
                return kRare ? decode_number_called<Sink>(s) : decode_number<Sink>(s);
            if (c == '{')
                return decode_object<Sink>(s, around);
            if (c == '[')
                return s->cursor[1] == ']' ? empty_array<Sink>(s) : decode_array<Sink>(s, around);
        }
        switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case ' ': s->cursor = skip_whitespace(s->cursor, s->end); continue;
        case '"': return kRare ? Sink::string_called(s) : Sink::string(s);
        case '-':
            // Negative numbers, rarer, through the called copy in the fast
            // profile.
            if constexpr (!kSmallProfile)
                return decode_number_called<Sink>(s);
            [[fallthrough]];
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return decode_number<Sink>(s);
        case '[': return decode_array<Sink>(s, around);
        case '{': return decode_object<Sink>(s, around);
        case 't': return decode_literal<Sink, JSON_KIND_TRUE>(s, "rue", 3, kBadTrue);
        case 'f': return decode_literal<Sink, JSON_KIND_FALSE>(s, "alse", 4, kBadFalse);
        case 'n': return decode_literal<Sink, JSON_KIND_NULL>(s, "ull", 3, kBadNull);
        default: return fail(s, kExpectedValue);
        }
    }
}

// decode_value as one called copy, for the places where values are rare:
// the top of a text and a key that is not a string (decoded only to fail
// after it).
template <class Sink>
__attribute__((noinline)) JsonHandle decode_value_called(JsonDecodeState *s)
{
    return decode_value<Sink, true>(s);
}

// ---- Whole texts --------------------------------------------------------------

// The state of a run over the length bytes at text, its scratch buffer the
// given one (null and empty for a sink that needs none), the record's error
// members reset.
inline JsonDecodeState begin_text(JsonDecoder *decoder, const char *text, size_t length,
                                  char *scratch, size_t scratchSize)
{
    JsonDecodeState s;
    s.cursor = text;
    s.end = text + length;
    s.scratchStart = scratch;
    s.scratchEnd = scratch + scratchSize;
    s.scratchOnHeap = 0;
    s.lastKind = JSON_KIND_INVALID;
    s.depth = 0;
    s.userData = decoder->userData;
    s.decoder = decoder;
    decoder->errorMessage = nullptr;
    decoder->errorPosition = nullptr;
    return s;
}

// After the one value of a whole text, given as result: only whitespace may
// follow it. A value followed by more is released and the run fails.
template <class Sink>
JsonHandle end_text(JsonDecodeState *s, JsonHandle result)
{
    if (s->decoder->errorMessage)
        return nullptr;
    if (s->cursor < s->end)
        s->cursor = skip_whitespace(s->cursor, s->end);
    if (s->cursor == s->end)
        return result;
    if (!result)
        return nullptr;
    Sink::releaseObject(s, result);
    fail(s, kTrailingData);
    return nullptr;
}

}  // namespace json_grammar
}  // namespace vormak

#endif
