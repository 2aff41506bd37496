// UTF-8 helpers shared by the JSON decoder, the JSON encoder and the exact
// blob-to-JSON text. The library's only UTF-8 code.
#ifndef VORMAK_SRC_UTF8_H
#define VORMAK_SRC_UTF8_H

#include <cstddef>
#include <cstdint>

#include "text_scan.h"

#if VORMAK_SSE2 && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vormak {

// Writes the UTF-8 encoding of code point cp (at most 0x10FFFF; surrogates are
// encoded like any other value) at out and returns the number of bytes, 1 to 4.
inline size_t utf8_encode(uint32_t cp, char *out)
{
    auto *o = reinterpret_cast<unsigned char *>(out);
    if (cp < 0x80) {
        o[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Lenient reading of one multi-byte sequence of n bytes (2, 3 or 4) at s: the
// code point is assembled from the low 5, 4 or 3 bits of the lead byte and the
// low 6 bits of each following byte, most significant first. The following
// bytes are not checked for the continuation pattern.
inline uint32_t utf8_assemble(const unsigned char *s, size_t n)
{
    uint32_t cp = s[0] & (0x7Fu >> n);
    for (size_t i = 1; i < n; ++i) {
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    return cp;
}

// The least code point that needs n bytes (2, 3 or 4) in UTF-8; a sequence of
// n bytes giving a smaller value is overlong.
constexpr uint32_t utf8_min_code_point(size_t n)
{
    return n == 2 ? 0x80u : n == 3 ? 0x800u : 0x10000u;
}

// The well-formed UTF-8 sequence (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above 0x10FFFF) that
// starts at p, whose first byte is 0x80 or above, within [p, end): its length,
// 2 to 4, or 0 when the bytes there are ill-formed. In that case *subpart gets
// the length of the maximal subpart at p (at least 1): the bytes that one
// U+FFFD replaces, as a WHATWG decoder replaces them. Bytes are read in order,
// each only after the one before it continued the sequence, so nothing past a
// NUL or a byte that cannot continue is read.
inline size_t utf8_sequence(const unsigned char *p, const unsigned char *end, size_t *subpart)
{
    const unsigned lead = p[0];
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        *subpart = 1;
        return 0;
    }
    for (size_t i = 1; i < n; ++i) {
        if (static_cast<size_t>(end - p) <= i || p[i] < lo || p[i] > hi) {
            *subpart = i;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return n;
}

// The well-formedness check of runs of text: the bytes from p on, within
// [p, end), that are whole well-formed sequences of two to four bytes (as
// utf8_sequence finds them), up to the first byte below 0x80, the first
// ill-formed sequence or end; 0 when p starts none. Runs of three-byte
// sequences, the text of many scripts, are checked 15 bytes at a time where
// the scanner has 16-byte blocks and 16 bytes are left; the two- and
// three-byte sequences of the other scripts inline; the rest by
// utf8_sequence. Reads nothing at or past end.
inline size_t utf8_well_formed_run(const unsigned char *p, const unsigned char *end)
{
    const unsigned char *q = p;
    while (q < end) {
        const unsigned lead = q[0];
        if (lead < 0x80)
            break;
        const auto left = end - q;
#if VORMAK_SSE2
        if constexpr (kScanBlocks) {
            if ((lead & 0xF0) == 0xE0 && left >= 16) {
                // A whole block advances by a constant, so that the next
                // block's load waits on no test of this one; the run's end
                // is found once, where the pattern breaks.
                const unsigned breaks = three_byte_breaks16(q);
                if ((breaks & 0x7FFF) == 0) {
                    q += 15;
                    continue;
                }
                const unsigned whole = static_cast<unsigned>(__builtin_ctz(breaks)) / 3 * 3;
                if (whole != 0) {
                    q += whole;
                    continue;
                }
            }
        }
#endif
        if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && (q[1] & 0xC0) == 0x80) {
            q += 2;
        } else if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && left >= 3 &&
                   (q[1] & 0xC0) == 0x80 && (q[2] & 0xC0) == 0x80) {
            q += 3;
        } else {
            size_t subpart = 0;
            const size_t n = utf8_sequence(q, end, &subpart);
            if (n == 0)
                break;
            q += n;
        }
    }
    return static_cast<size_t>(q - p);
}

// ---- Blocks of mixed text ---------------------------------------------------
//
// Text that mixes ASCII and sequences, checked and copied 32 bytes at a time
// with AVX2 where the running CPU has it (cpu_has_utf8_blocks32, asked once
// as the library is loaded: the build's baseline stays SSE2). The check is the table lookup of Keiser and
// Lemire ("Validating UTF-8 in less than one instruction per byte", 2021):
// three lookups on nibbles of each byte and the byte before it flag every
// pair that no well-formed sequence holds, and a byte that a three- or
// four-byte lead three or two bytes before it needs is checked to be a
// following byte. It accepts exactly the sequences utf8_sequence accepts.

#if VORMAK_SSE2 && defined(__x86_64__)
#define VORMAK_UTF8_BLOCKS32 1

namespace utf8_blocks {

// The classes of a byte pair's fault; bit 7 (kTwoFollowing) is also what a
// byte needed by a lead two or three bytes before gives.
constexpr char kTooShort = 1 << 0;      // a lead, then a lead or ASCII
constexpr char kTooLong = 1 << 1;       // ASCII, then a following byte
constexpr char kOverlong3 = 1 << 2;     // E0 80..9F
constexpr char kTooLarge = 1 << 3;      // F4 90..BF, F5.. 90..BF
constexpr char kSurrogate = 1 << 4;     // ED A0..BF
constexpr char kOverlong2 = 1 << 5;     // C0, C1, then a following byte
constexpr char kTooLarge1000 = 1 << 6;  // F5.. 80..8F
constexpr char kOverlong4 = 1 << 6;     // F0 80..8F
constexpr char kTwoFollowing = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoFollowing;
constexpr char kLarge = kTooLarge | kTooLarge1000;

// By the high nibble of the first byte of a pair.
constexpr char kFirstHigh[16] = {kTooLong,
                                 kTooLong,
                                 kTooLong,
                                 kTooLong,
                                 kTooLong,
                                 kTooLong,
                                 kTooLong,
                                 kTooLong,
                                 kTwoFollowing,
                                 kTwoFollowing,
                                 kTwoFollowing,
                                 kTwoFollowing,
                                 kTooShort | kOverlong2,
                                 kTooShort,
                                 kTooShort | kOverlong3 | kSurrogate,
                                 kTooShort | kLarge | kOverlong4};
// By the low nibble of the first byte.
constexpr char kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                kCarry | kOverlong2,
                                kCarry,
                                kCarry,
                                kCarry | kTooLarge,
                                kCarry | kLarge,
                                kCarry | kLarge,
                                kCarry | kLarge,
                                kCarry | kLarge,
                                kCarry | kLarge,
                                kCarry | kLarge,
                                kCarry | kLarge,
                                kCarry | kLarge,
                                kCarry | kLarge | kSurrogate,
                                kCarry | kLarge,
                                kCarry | kLarge};
// By the high nibble of the second byte.
constexpr char kSecondHigh[16] = {kTooShort,
                                  kTooShort,
                                  kTooShort,
                                  kTooShort,
                                  kTooShort,
                                  kTooShort,
                                  kTooShort,
                                  kTooShort,
                                  kTooLong | kOverlong2 | kTwoFollowing | kOverlong3 |
                                      kTooLarge1000 | kOverlong4,
                                  kTooLong | kOverlong2 | kTwoFollowing | kOverlong3 | kTooLarge,
                                  kTooLong | kOverlong2 | kTwoFollowing | kSurrogate | kTooLarge,
                                  kTooLong | kOverlong2 | kTwoFollowing | kSurrogate | kTooLarge,
                                  kTooShort,
                                  kTooShort,
                                  kTooShort,
                                  kTooShort};

// Sixteen bytes, the halves of a 32-byte constant.
struct Row16 {
    char b[16];
};

// The splatted constants of the blocks, each 32 bytes long.
struct SplatRows {
    char nibble[32], three_long[32], four_long[32], bit7[32];
};

constexpr SplatRows make_splat_rows()
{
    SplatRows r{};
    for (int i = 0; i < 32; ++i) {
        r.nibble[i] = 0x0F;
        r.three_long[i] = static_cast<char>(0xE0 - 0x80);
        r.four_long[i] = static_cast<char>(0xF0 - 0x80);
        r.bit7[i] = kTwoFollowing;
    }
    return r;
}

alignas(32) constexpr SplatRows kSplatRows = make_splat_rows();

// kSplatRows through a pointer the compiler cannot follow, so that the
// blocks read the rows from memory where they use them: it would otherwise
// keep them in registers the loop lacks and build them again from
// immediates in every block.
inline const SplatRows *splat_rows()
{
    const SplatRows *r = &kSplatRows;
    __asm__("" : "+r"(r));
    return r;
}

// The stop bytes of S (all below 0x80) by nibbles: byte c stops when entry
// c & 15 of low and entry c >> 4 of high share a bit (high has bit h at h).
struct StopNibbles {
    Row16 low, high;
};

template <const StopSet &S>
constexpr StopNibbles make_stop_nibbles()
{
    StopNibbles t{};
    for (unsigned c = 0; c < 0x80; ++c) {
        if (S.stops(c))
            t.low.b[c & 15] = static_cast<char>(t.low.b[c & 15] | 1 << (c >> 4));
    }
    for (unsigned h = 0; h < 8; ++h)
        t.high.b[h] = static_cast<char>(1 << h);
    return t;
}

template <const StopSet &S>
inline constexpr StopNibbles kStopNibbles = make_stop_nibbles<S>();

// A row in both halves, loaded from memory: one load, where a constant
// built in registers would take several instructions in every block.
__attribute__((target("avx2"))) inline __m256i row(const Row16 &r)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(r.b)));
}

__attribute__((target("avx2"))) inline __m256i row32(const char (&r)[32])
{
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(r));
}

__attribute__((target("avx2"))) inline __m256i table(const char (&t)[16])
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
}

// The bytes of x that break well-formed text (nonzero where a byte is
// wrong), given prev, the 32 bytes before x (zero at the text's start), and
// high, the high nibbles of x.
__attribute__((target("avx2"))) inline __m256i faults32(__m256i x, __m256i prev, __m256i high)
{
    const SplatRows *rows = splat_rows();
    const __m256i nibble = row32(rows->nibble);
    const __m256i before = _mm256_permute2x128_si256(prev, x, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(x, before, 15);
    const __m256i prev2 = _mm256_alignr_epi8(x, before, 14);
    const __m256i prev3 = _mm256_alignr_epi8(x, before, 13);
    const __m256i first_high = _mm256_shuffle_epi8(
        table(kFirstHigh), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i first_low =
        _mm256_shuffle_epi8(table(kFirstLow), _mm256_and_si256(prev1, nibble));
    const __m256i second_high = _mm256_shuffle_epi8(table(kSecondHigh), high);
    const __m256i pair = _mm256_and_si256(_mm256_and_si256(first_high, first_low), second_high);
    // Bit 7 where a lead three (0xE0 up) or four (0xF0 up) bytes long sits
    // two or three bytes before.
    const __m256i needed =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(prev2, row32(rows->three_long)),
                                         _mm256_subs_epu8(prev3, row32(rows->four_long))),
                         row32(rows->bit7));
    return _mm256_xor_si256(pair, needed);
}

// Bit k set when byte k of x breaks well-formed text (faults32).
__attribute__((target("avx2"))) inline unsigned faults32_mask(__m256i x, __m256i prev, __m256i high)
{
    return ~static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(faults32(x, prev, high), _mm256_setzero_si256())));
}

// 32 bytes of 0xFF, then 32 of zero: the 32 bytes from 32 - n keep the
// first n bytes of a block.
struct KeepRows {
    unsigned char b[64];
};

constexpr KeepRows make_keep()
{
    KeepRows k{};
    for (int i = 0; i < 32; ++i)
        k.b[i] = 0xFF;
    return k;
}

constexpr KeepRows kKeepRows = make_keep();
constexpr const unsigned char *kKeep = kKeepRows.b;

// Bit k set when byte k of x is one S stops at (S.from is 0); low and high
// are the nibbles of x.
template <const StopSet &S>
__attribute__((target("avx2"))) inline unsigned stop_mask32(__m256i low, __m256i high)
{
    const __m256i hits = _mm256_and_si256(_mm256_shuffle_epi8(row(kStopNibbles<S>.low), low),
                                          _mm256_shuffle_epi8(row(kStopNibbles<S>.high), high));
    return ~static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
}

// The start of a sequence that begins in [start, q) and is not whole at q,
// or q. The bytes before q are known well-formed but for such a sequence.
inline const unsigned char *open_sequence(const unsigned char *start, const unsigned char *q)
{
    const unsigned char *b = q;
    for (int i = 0; i < 3 && b > start && (b[-1] & 0xC0) == 0x80; ++i)
        --b;
    if (b == start || b[-1] < 0xC0)
        return q;
    const unsigned char *lead = b - 1;
    const long len = *lead >= 0xF0 ? 4 : *lead >= 0xE0 ? 3 : 2;
    return q - lead < len ? lead : q;
}

}  // namespace utf8_blocks

// Whether the CPU has the instructions of copy_well_formed32 and the system
// keeps their registers: AVX2 (CPUID leaf 7), with the YMM state enabled
// (OSXSAVE, XCR0 bits 1 and 2). It touches no memory and is not
// instrumented by the sanitizers, so that a load-time resolver, which runs
// before their run times start, may call it. Each call asks the CPU again,
// which is slow in a virtual machine.
__attribute__((no_sanitize("address", "undefined"))) inline bool cpu_has_utf8_blocks32()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    const unsigned max_leaf = a;
    __cpuid(1, a, b, c, d);
    if (max_leaf < 7 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6) != 6)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

// Copies the text from p on, 32 bytes at a time, while it is well-formed:
// bytes below 0x80 that S (whose stops lie below 0x80) does not stop at, and
// well-formed sequences. At a byte S stops at, after whole sequences,
// pass(c, dst) gets the byte: it writes what stands for it (at most 6
// bytes) and gives true to go on after it, or false to stop there. The copy
// stops there, at end, at the start of the sequence where a block that is
// not well-formed begins, or where fewer than 32 bytes are left to read
// below limit (at or past end), or at the first byte of 0x80 and above among
// the last 3 before end where the room left holds no whole block: always at
// a sequence's start. It advances dst over what it wrote, and may store
// whole blocks of 32 bytes there: the caller has room for 6 bytes per byte
// of [p, end) and 8 more. Only where cpu_has_utf8_blocks32().
template <const StopSet &S, class Pass>
__attribute__((target("avx2"))) const unsigned char *
copy_well_formed32(const unsigned char *p, const unsigned char *end, const unsigned char *limit,
                   char *&dst, Pass pass)
{
    static_assert(S.from == 0, "the stop set leaves the bytes of 0x80 and above to the check");
    using namespace utf8_blocks;
    const unsigned char *start = p;
    char *out = dst;
    __m256i prev = _mm256_setzero_si256();
    // A sequence may be open at the end of the block before: its last
    // three bytes were not all below 0x80.
    bool open = false;
    // The last place a block may start: 32 bytes are there to read and one
    // before end (addresses are far above 32); among the last 3 bytes, the
    // room the caller has left for a whole block too (what it wrote so far
    // took less than its room, all but escapes one byte per byte).
    const auto to_addr = [](const unsigned char *a) { return reinterpret_cast<uintptr_t>(a); };
    const uintptr_t last =
        to_addr(limit) - 32 < to_addr(end) - 1 ? to_addr(limit) - 32 : to_addr(end) - 1;
    char *const room_end = out + 6 * (end - p) + 8;
    while (to_addr(p) <= last && (end - p >= 4 || room_end - out >= 32)) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), x);
        const __m256i nibble = row32(splat_rows()->nibble);
        const __m256i low = _mm256_and_si256(x, nibble);
        const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        unsigned stops = stop_mask32<S>(low, high_nibbles);
        if (end - p < 32)
            stops |= ~0u << (end - p);
        const auto high = static_cast<unsigned>(_mm256_movemask_epi8(x));
        // ASCII after whole sequences needs no check.
        if (__builtin_expect(stops == 0, 1)) {
            if ((high != 0 || open) && faults32_mask(x, prev, high_nibbles) != 0)
                break;
            open = (high >> 29) != 0;
            prev = x;
            p += 32;
            out += 32;
            continue;
        }
        // The block's faults: one up to a stop is an ill-formed sequence
        // before it or one the stop (a byte below 0x80) cuts, both left to
        // utf8_sequence; none where the bytes are ASCII after whole
        // sequences. In the block that holds end, the check takes ASCII in
        // place of the bytes from end on (the faults before end do not
        // depend on them).
        unsigned faults = 0;
        if (open || high != 0) {
            __m256i checked = x, checked_high = high_nibbles;
            if (end - p < 32) {
                const __m256i keep =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kKeep + 32 - (end - p)));
                checked = _mm256_and_si256(x, keep);
                checked_high = _mm256_and_si256(high_nibbles, keep);
            }
            faults = faults32_mask(checked, prev, checked_high);
        }
        // The block's stops in turn. After a stop with no fault up to it,
        // the faults that follow are those of text that starts after it, so
        // the stretch to the next stop is copied again where the escapes
        // have moved it, while it can be read whole below limit and the room
        // left holds a block; otherwise the next block starts after the stop.
        const unsigned char *const block = p;
        bool whole = true;  // the block goes on from the one before
        for (;;) {
            const auto n = static_cast<unsigned>(__builtin_ctz(stops));
            if ((faults & ((2u << n) - 1)) != 0)
                break;
            out += block + n - p;
            p = block + n;
            if (p == end || !pass(*p, out)) {
                dst = out;
                return p;
            }
            ++p;
            whole = false;
            stops &= stops - 1;
            if (to_addr(p) > to_addr(limit) - 32 || end - p < 4)
                break;
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
            if (stops == 0) {
                // The rest of the block, when it holds no fault.
                const auto done = static_cast<unsigned>(p - block);
                if (done == 32 || (faults >> done) == 0) {
                    out += block + 32 - p;
                    p = block + 32;
                    whole = true;
                }
                break;
            }
        }
        if (whole && p == block)
            break;
        if (whole) {
            open = (high >> 29) != 0;
            prev = x;
        } else {
            prev = _mm256_setzero_si256();
            open = false;
        }
    }
    // The last bytes before end, fewer than a block needs, one at a time
    // while they are below 0x80.
    if (!open && end - p < 4) {
        for (; p < end && *p < 0x80; ++p) {
            if (!kStopTable<S>[*p]) {
                *out++ = static_cast<char>(*p);
            } else if (!pass(*p, out)) {
                dst = out;
                return p;
            }
        }
    }
    // Back to the start of a sequence the last block whole left open.
    const unsigned char *q = open_sequence(start, p);
    dst = out - (p - q);
    return q;
}
#else
#define VORMAK_UTF8_BLOCKS32 0
#endif

// Whether the N bytes at p (N = 2, 3 or 4, a lead byte of that length first,
// and of 0xC2 and above for N = 2) are a sequence that a lenient decode and
// encode give back unchanged: following bytes 0x80..0xBF and the code point
// in its shortest form (surrogates and leads 0xF5..0xF7 included). Each
// byte is read only after the one before it passed, so nothing past a NUL is
// read.
template <size_t N>
inline bool utf8_copies_as_is(const unsigned char *p)
{
    static_assert(N >= 2 && N <= 4, "a multi-byte sequence has 2 to 4 bytes");
    if ((p[1] & 0xC0) != 0x80)
        return false;
    if (N == 2)
        return true;
    if ((p[2] & 0xC0) != 0x80)
        return false;
    if (N == 3)
        return p[0] > 0xE0 || p[1] >= 0xA0;
    return (p[3] & 0xC0) == 0x80 && (p[0] > 0xF0 || p[1] >= 0x90);
}

// Copies the three-byte sequences at p to out while they come five at a
// time with the leads 0xE1..0xEC, 0xEE and 0xEF (three_byte_breaks16): each
// step stores 16 bytes and advances both by 15, and starts only while 16
// bytes are left before end (for the load, and for the store where the
// output has only as many bytes as the text left) and p is at most `last` (a
// bound on the text pointer that leaves the store its room). Where the
// scanner has no 16-byte blocks, nothing.
__attribute__((always_inline)) inline void copy_three_byte_blocks(const unsigned char *&p,
                                                                  unsigned char *&out,
                                                                  const unsigned char *end,
                                                                  uintptr_t last)
{
#if VORMAK_SSE2
    if constexpr (kScanBlocks) {
        while (end - p >= 16 && reinterpret_cast<uintptr_t>(p) <= last &&
               (three_byte_breaks16(p) & 0x7FFF) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
            p += 15;
            out += 15;
        }
    }
#else
    (void)p, (void)out, (void)end, (void)last;
#endif
}

// U+FFFD, the replacement character, in UTF-8.
inline constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

}  // namespace vormak

#endif
