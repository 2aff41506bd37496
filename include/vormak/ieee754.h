/* Conversion between a double and an IEEE-754-style bit pattern of given total
 * and exponent widths, by arithmetic alone (independent of the host's float
 * layout). The blob format uses (32, 8) for FLOAT32 and (64, 11) for FLOAT64.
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
