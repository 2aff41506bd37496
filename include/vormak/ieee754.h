/* Conversion between a double and an IEEE-754-style bit pattern of given total
 * and exponent widths, by arithmetic alone (independent of the host's float
 * layout). The blob format uses (32, 8) for FLOAT32 and (64, 11) for FLOAT64;
 * for normal numbers those are the IEEE 754 binary32 and binary64 patterns.
 *
 * A pattern is sign, biased exponent (bias 2^(expbits-1) - 1) and the
 * significand without its leading 1, in the low `bits` bits. Zero is the
 * all-zero pattern; every other pattern reads as (1 + F/2^s) * 2^(E - bias),
 * with no subnormal or infinity rule: an all-ones exponent reads as a large
 * finite value, or an infinity where the double overflows (64, 11).
 *
 * pack754 truncates significand bits it cannot hold. Outside the format:
 * infinities pack to the all-ones exponent with a zero significand, NaNs to
 * the all-ones exponent with the top significand bit set, finite magnitudes
 * too large for the exponent to the infinity pattern of their sign, nonzero
 * magnitudes below 2^-bias to zero (and 2^-bias itself packs to zero).
 * unpack754 ignores bits above the pattern. Both need
 * 1 <= expbits < bits <= 64 and give 0 for other widths. Both are pure,
 * constant-time and allocate nothing.
 */
#ifndef VORMAK_IEEE754_H
#define VORMAK_IEEE754_H

#include <stdint.h>

#include "vormak/export.h"

VORMAK_BEGIN_DECLS

VORMAK_API uint64_t pack754(double f, unsigned bits, unsigned expbits);
VORMAK_API double unpack754(uint64_t i, unsigned bits, unsigned expbits);

VORMAK_END_DECLS

#endif
