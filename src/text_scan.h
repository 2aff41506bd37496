// The text scanner: finds the first byte of a stop set in a run of text, 16
// bytes at a time with SSE2, a word at a time elsewhere, optionally copying
// the bytes it passes. The JSON writers, the encoder and the decoder describe
// the bytes they stop at as a StopSet and scan with scan_plain or copy_plain;
// every wide test on text bytes lives here. Internal to the library.
//
// Use:
//
//     inline constexpr StopSet kMyStops = {0x20, 0x80, {'"', '\\'}, 2};
//     p = scan_plain<kMyStops>(p, end, limit);         // first stop, or end
//     p = copy_plain<kMyStops>(p, end, limit, dst);    // the same, copying
//
// Bytes are read only in [p, limit), limit at or past end; bytes from end on
// are never taken as plain. A copy advances dst over the bytes passed and may
// store up to limit - p bytes from dst (whole blocks of bytes that may include
// the stop and what follows it): the caller has that room.
#ifndef VORMAK_SRC_TEXT_SCAN_H
#define VORMAK_SRC_TEXT_SCAN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The 16-byte scans use SSE2 where the target has it; every other target
// (and a build with VORMAK_NO_SIMD, which the sanitized tests use so that the
// portable loops are exercised too) takes the word-at-a-time loops.
#if defined(__SSE2__) && !defined(VORMAK_NO_SIMD)
#define VORMAK_SSE2 1
#include <emmintrin.h>
#else
#define VORMAK_SSE2 0
#endif

#include "byte_order.h"
#include "profile.h"

namespace vormak {

// The 16-byte loops run where the target has SSE2 and the build asks for no
// portable loops (VORMAK_NO_SIMD, the small profile); the word loops
// everywhere else.
constexpr bool kScanBlocks = VORMAK_SSE2 != 0 && !kSmallProfile;

// The bytes a scan stops at: every byte below `below` (0 for none, at most
// 0x80), every byte from `from` up (0 for none, at least 0x80), and the
// `count` bytes of `bytes`.
struct StopSet {
    uint8_t below;
    uint8_t from;
    uint8_t bytes[6];
    uint8_t count;

    constexpr bool stops(unsigned c) const
    {
        if (c < below || (from != 0 && c >= from))
            return true;
        for (unsigned i = 0; i < count; ++i) {
            if (bytes[i] == c)
                return true;
        }
        return false;
    }
};

// A stop set as a table: entry c is true when c stops the scan. The byte loop
// reads it; the word and block tests below give the same answer.
template <const StopSet &S>
constexpr std::array<bool, 256> make_stop_table()
{
    static_assert(S.below <= 0x80 && (S.from == 0 || S.from >= 0x80) && S.count <= 6,
                  "a stop set's ranges lie in the ASCII and non-ASCII halves");
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = S.stops(c);
    return t;
}

template <const StopSet &S>
inline constexpr std::array<bool, 256> kStopTable = make_stop_table<S>();

// ---- Word tests -----------------------------------------------------------
//
// On 8 or 4 bytes loaded as one word. Each test marks (bit 7) the bytes it
// finds; the lowest mark is always exact, marks above a true one may be
// spurious (borrows run upwards), and a word with no mark has no such byte.

template <typename Word>
constexpr Word kByteOnes = static_cast<Word>(0x0101010101010101ull);
template <typename Word>
constexpr Word kByteHighBits = static_cast<Word>(0x8080808080808080ull);

// Marks the bytes of x below b (b at most 0x80).
template <typename Word>
constexpr Word has_byte_below(Word x, unsigned char b)
{
    return static_cast<Word>((x - kByteOnes<Word> * b) & ~x & kByteHighBits<Word>);
}

// Marks the bytes of x equal to b.
template <typename Word>
constexpr Word has_byte(Word x, unsigned char b)
{
    return has_byte_below<Word>(static_cast<Word>(x ^ (kByteOnes<Word> * b)), 1);
}

// Words are loaded with load_le64 or load_le32 (byte_order.h): the first
// byte in the low bits, so that the lowest mark of a test is the first byte
// found.

// Marks (bit 7 of the byte) the bytes of x from b up (b at least 0x80).
template <typename Word>
constexpr Word has_byte_from(Word x, unsigned char b)
{
    if (b == 0x80)
        return static_cast<Word>(x & kByteHighBits<Word>);
    // With the top bit of each byte set aside, adding 0x100 - b sets bit 7
    // exactly where the low seven bits reach b - 0x80, and no sum carries
    // into the next byte; the byte's own top bit says it is 0x80 or above.
    const Word low = static_cast<Word>(x & ~kByteHighBits<Word>);
    const Word sum =
        static_cast<Word>(low + kByteOnes<Word> * static_cast<unsigned char>(0x100 - b));
    return static_cast<Word>(x & sum & kByteHighBits<Word>);
}

// Marks the bytes of x that S stops at. The lowest mark is always exact;
// marks above it may be spurious; a word without a mark has no stop.
template <const StopSet &S, typename Word>
constexpr Word stop_marks(Word x)
{
    Word m = 0;
    if (S.below != 0)
        m |= has_byte_below(x, S.below);
    if (S.from != 0)
        m |= has_byte_from(x, S.from);
    for (unsigned i = 0; i < S.count; ++i)
        m |= has_byte(x, S.bytes[i]);
    return m;
}

// ---- Block tests ----------------------------------------------------------

#if VORMAK_SSE2
// Bit k set when byte k of x is one S stops at. The tests are joined
// pairwise, those of two steps last, so that the mask waits on as few steps
// as they allow: a scan's exit waits on it.
template <const StopSet &S>
inline unsigned stop_mask16(__m128i x)
{
    __m128i t[8];
    unsigned n = 0;
    // Both ranges, below `below` and from 0x80, are one signed compare: the
    // bytes below `below` as signed bytes. A stop byte b from below up to
    // twice below (below a power of two) joins that test: x ^ (b - below)
    // keeps the bytes below `below` among themselves and takes b to below.
    constexpr bool kSigned = S.below != 0 && S.below < 0x80 && S.from == 0x80;
    unsigned folded = S.count;
    if (kSigned && (S.below & (S.below - 1)) == 0) {
        for (unsigned i = 0; i < S.count; ++i) {
            if (S.bytes[i] >= S.below && S.bytes[i] < 2 * S.below)
                folded = i;
        }
    }
    for (unsigned i = 0; i < S.count; ++i) {
        if (i != folded)
            t[n++] = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(S.bytes[i])));
    }
    if (kSigned) {
        if (folded < S.count) {
            const char d = static_cast<char>(S.bytes[folded] - S.below);
            t[n++] = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(S.below + 1)),
                                    _mm_xor_si128(x, _mm_set1_epi8(d)));
        } else {
            t[n++] = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(S.below)), x);
        }
    } else if (S.below != 0 && S.from > 0x80) {
        // Both ranges are one unsigned range once x - from takes `from` to
        // zero: the bytes from `from` up come first, those below `below`
        // right after them.
        const __m128i y = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(S.from)));
        t[n++] = _mm_cmpeq_epi8(
            _mm_min_epu8(y, _mm_set1_epi8(static_cast<char>(0xFF - S.from + S.below))), y);
    } else {
        if (S.from == 0x80)  // the top bit is all the mask reads
            t[n++] = x;
        else if (S.from != 0)
            t[n++] = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(S.from))), x);
        if (S.below != 0)  // the bytes that an unsigned minimum with below - 1 keeps
            t[n++] =
                _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(S.below - 1))), x);
    }
    if (n == 0)
        return 0;
    for (; n > 1; n = (n + 1) / 2) {
        for (unsigned i = 0; i < n / 2; ++i)
            t[i] = _mm_or_si128(t[2 * i], t[2 * i + 1]);
        if (n % 2 != 0)
            t[n / 2] = t[n - 1];
    }
    return static_cast<unsigned>(_mm_movemask_epi8(t[0]));
}

// The bytes among the first 15 of the 16 at p that break a run of five
// three-byte UTF-8 sequences with the leads 0xE1..0xEC, 0xEE and 0xEF (those
// whose following bytes are any two of 0x80..0xBF): bit k for byte k, 0 when
// all 15 bytes are such sequences. Bit 15 may be set too.
inline unsigned three_byte_breaks16(const unsigned char *p)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const auto follower =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(-64))));
    const auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_and_si128(x, _mm_set1_epi8(-16)), _mm_set1_epi8(static_cast<char>(0xE0)))));
    const auto special = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE0))),
                                       _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xED))))));
    constexpr unsigned kLeads = 0x1249, kFollowers = 0x6DB6;  // of 15 bytes
    return (leads ^ kLeads) | (follower ^ kFollowers) | (special & kLeads);
}
#endif

// ---- The scan -------------------------------------------------------------

namespace scan_detail {

#if VORMAK_SSE2
// The last 8 to 15 bytes to read, [p, p + left), as two words of eight, one
// at p and one ending at p + left, tested at once and copied whole: the
// bytes before the first stop among them, or left. Bit k of the test stands
// for byte k of the head or, from bit 8 on, byte k - 8 of the tail, which is
// byte k - 16 + left from p.
template <const StopSet &S, bool kCopy>
inline size_t tail16(const unsigned char *p, size_t left, char *dst)
{
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + left - 8));
    if (kCopy) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), head);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + left - 8), tail);
    }
    const unsigned m = stop_mask16<S>(_mm_unpacklo_epi64(head, tail));
    if (m == 0)
        return left;
    const auto k = static_cast<size_t>(__builtin_ctz(m));
    return k < 8 ? k : k + left - 16;
}

// The same for the last 4 to 7 bytes, as two words of four.
template <const StopSet &S, bool kCopy>
inline size_t tail8(const unsigned char *p, size_t left, char *dst)
{
    uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + left - 4, 4);
    if (kCopy) {
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + left - 4, &tail, 4);
    }
    const __m128i x = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(head)),
                                         _mm_cvtsi32_si128(static_cast<int>(tail)));
    const unsigned m = stop_mask16<S>(x) & 0xFF;
    if (m == 0)
        return left;
    const auto k = static_cast<size_t>(__builtin_ctz(m));
    return k < 4 ? k : k + left - 8;
}
#endif

}  // namespace scan_detail

// The first byte in [p, end) that S stops at, or end; see the top of the file
// for limit and, with kCopy, dst.
template <const StopSet &S, bool kCopy>
inline const unsigned char *scan_run(const unsigned char *p, const unsigned char *end,
                                     const unsigned char *limit, char *&dst)
{
#if VORMAK_SSE2
    if constexpr (kScanBlocks) {
        while (end - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            if (kCopy)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), x);
            const unsigned m = stop_mask16<S>(x);
            if (m != 0) {
                const auto n = static_cast<size_t>(__builtin_ctz(m));
                if (kCopy)
                    dst += n;
                return p + n;
            }
            p += 16;
            if (kCopy)
                dst += 16;
        }
        // The text ends within the next 16 bytes, which may all be read.
        if (limit - p >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            if (kCopy)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), x);
            const unsigned m = stop_mask16<S>(x) | (~0u << (end - p));
            const auto n = static_cast<size_t>(__builtin_ctz(m));
            if (kCopy)
                dst += n;
            return p + n;
        }
        // Fewer than 16 bytes to read.
        const auto left = static_cast<size_t>(limit - p);
        if (left >= 4) {
            size_t n = left >= 8 ? scan_detail::tail16<S, kCopy>(p, left, dst)
                                 : scan_detail::tail8<S, kCopy>(p, left, dst);
            if (limit != end && n > static_cast<size_t>(end - p))
                n = static_cast<size_t>(end - p);
            if (kCopy)
                dst += n;
            return p + n;
        }
    }
#endif
    if constexpr (!kScanBlocks) {
        while (end - p >= 8) {
            const uint64_t x = load_le64(p);
            if (kCopy)
                std::memcpy(dst, p, 8);
            const uint64_t m = stop_marks<S>(x);
            if (m != 0) {
                const size_t n = static_cast<size_t>(__builtin_ctzll(m)) >> 3;
                if (kCopy)
                    dst += n;
                return p + n;
            }
            p += 8;
            if (kCopy)
                dst += 8;
        }
        // The text ends within the next 8 bytes, which may all be read.
        if (limit - p >= 8) {
            if (kCopy)
                std::memcpy(dst, p, 8);
            const uint64_t m = stop_marks<S>(load_le64(p)) | (uint64_t{0x80} << (8 * (end - p)));
            const size_t n = static_cast<size_t>(__builtin_ctzll(m)) >> 3;
            if (kCopy)
                dst += n;
            return p + n;
        }
        const auto left = static_cast<size_t>(limit - p);
        if (left >= 4) {
            const uint32_t hm = stop_marks<S>(load_le32(p));
            const uint32_t tm = stop_marks<S>(load_le32(limit - 4));
            size_t n = left;
            if (hm != 0)
                n = static_cast<size_t>(__builtin_ctz(hm)) >> 3;
            else if (tm != 0)
                n = left - 4 + (static_cast<size_t>(__builtin_ctz(tm)) >> 3);
            if (kCopy) {
                std::memcpy(dst, p, 4);
                std::memcpy(dst + left - 4, limit - 4, 4);
            }
            if (limit != end && n > static_cast<size_t>(end - p))
                n = static_cast<size_t>(end - p);
            if (kCopy)
                dst += n;
            return p + n;
        }
    }
    // Fewer than four bytes to read.
    while (p < end && !kStopTable<S>[*p]) {
        if (kCopy)
            *dst++ = static_cast<char>(*p);
        ++p;
    }
    return p;
}

// The first byte in [p, end) that S stops at, or end, reading only below
// limit.
template <const StopSet &S>
inline const unsigned char *scan_plain(const unsigned char *p, const unsigned char *end,
                                       const unsigned char *limit)
{
    char *unused = nullptr;
    return scan_run<S, false>(p, end, limit, unused);
}

// scan_plain, copying the bytes passed to dst and advancing it over them.
template <const StopSet &S>
inline const unsigned char *copy_plain(const unsigned char *p, const unsigned char *end,
                                       const unsigned char *limit, char *&dst)
{
    return scan_run<S, true>(p, end, limit, dst);
}

// A block of a run that one byte ends, copied whole: the 16 bytes at p hold
// no byte that S stops at (16 returned, all of them stored at dst), or the
// first one among them is kEnd (one of S's bytes: the bytes before it are
// stored at dst followed by zeros, 16 bytes in all, and their count is
// returned), or it is another byte (kOtherStop, nothing stored). Reads
// exactly the 16 bytes at p.
constexpr size_t kOtherStop = 17;

#if VORMAK_SSE2
// Sixteen bytes of ones then sixteen zeros: the 16 from 16 - n keep the
// first n bytes of a block.
alignas(32) inline constexpr unsigned char kKeepWindow[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

template <const StopSet &S, unsigned char kEnd>
inline size_t copy_run_block(const unsigned char *p, unsigned char *dst)
{
    static_assert(S.stops(kEnd), "the run ends at a stop");
#if VORMAK_SSE2
    if constexpr (kScanBlocks) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned m = stop_mask16<S>(x);
        if (m == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), x);
            return 16;
        }
        const unsigned ends = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kEnd)))));
        // The lowest stop, when it is an end.
        if ((m & (0u - m) & ends) == 0)
            return kOtherStop;
        const auto n = static_cast<size_t>(__builtin_ctz(m));
        // The first n bytes kept: 16 bytes of the window from its 16 - n.
        const __m128i keep =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKeepWindow + 16 - n));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_and_si128(x, keep));
        return n;
    }
#endif
    // Two words, the first byte in the low bits of the first.
    uint64_t w[2] = {load_le64(p), load_le64(p + 8)};
    size_t n = 16;
    for (size_t i = 0; i < 2 && n == 16; ++i) {
        const uint64_t m = stop_marks<S>(w[i]);
        if (m == 0)
            continue;
        const auto k = static_cast<unsigned>(__builtin_ctzll(m)) >> 3;
        if (p[8 * i + k] != kEnd)
            return kOtherStop;
        n = 8 * i + k;
        w[i] &= (uint64_t{1} << (8 * k)) - 1;  // k is at most 7
        if (i == 0)
            w[1] = 0;
    }
    for (size_t i = 0; i < 2; ++i) {
        const uint64_t le = host_to_le(w[i]);
        std::memcpy(dst + 8 * i, &le, 8);
    }
    return n;
}

// copy_plain for a run of 4 to 16 bytes, [p, p + n), read whole and copied
// whole to dst: the number of bytes before the first stop, or n. The 16-byte
// loops read it as two words; elsewhere it is copied, then scanned. dst does
// not advance.
template <const StopSet &S>
inline size_t copy_short(const unsigned char *p, size_t n, char *dst)
{
#if VORMAK_SSE2
    if constexpr (kScanBlocks) {
        return n >= 8 ? scan_detail::tail16<S, true>(p, n, dst)
                      : scan_detail::tail8<S, true>(p, n, dst);
    }
#endif
    std::memcpy(dst, p, n);
    return static_cast<size_t>(scan_plain<S>(p, p + n, p + n) - p);
}

// JSON whitespace as a stop set, for the decoder's skip of indentation: bit i
// of the mask is set when byte i of the 16 at p is not whitespace.
inline constexpr StopSet kJsonWhitespace = {0, 0, {' ', '\n', '\t', '\r'}, 4};

#if VORMAK_SSE2
__attribute__((always_inline)) inline unsigned non_whitespace_mask16(const char *p)
{
    return ~stop_mask16<kJsonWhitespace>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))) &
           0xFFFFu;
}

// Bit i set when byte i of the 32 at p is a space: the indentation the
// decoder predicts.
__attribute__((always_inline)) inline uint32_t space_mask32(const char *p)
{
    const __m128i space = _mm_set1_epi8(' ');
    const auto low = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), space)));
    const auto high = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)), space)));
    return low | high << 16;
}
#endif

}  // namespace vormak

#endif
