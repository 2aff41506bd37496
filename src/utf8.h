// UTF-8 helpers shared by the JSON decoder, the JSON encoder and the exact
// blob-to-JSON text. The library's only UTF-8 code.
#ifndef VORMAK_SRC_UTF8_H
#define VORMAK_SRC_UTF8_H

#include <cstddef>
#include <cstdint>

#include "text_scan.h"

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

// U+FFFD, the replacement character, in UTF-8.
inline constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

}  // namespace vormak

#endif
