// Internals of the JSON decoder that its tests reach.
#ifndef VORMAK_SRC_JSON_DECODE_INTERNAL_H
#define VORMAK_SRC_JSON_DECODE_INTERNAL_H

#include <cstddef>

#include "vormak/json_decode.h"

namespace vormak {

// JSON_DecodeObject for the blob adapter (json_to_blob.cpp): decoder holds
// the adapter's callbacks, usePreciseFloat set and the blob as userData. The
// values go to the adapter's writers without the calls through the table;
// everything the caller sees (appends, messages, positions, allocations) is
// what JSON_DecodeObject with those callbacks gives.
JsonHandle decode_to_blob(JsonDecoder *decoder, const char *text, size_t length);

// Converts the number at first exactly as strtod(first, &stop) would in the
// "C" locale and the current rounding mode, errno aside: stores the value and
// the end of the accepted text, and returns false where strtod reports
// ERANGE. [first, last) holds the number and *last is readable; the scan
// stops at the first byte that cannot continue the number, NUL included.
bool json_parse_precise(const char *first, const char *last, double *value,
                        const char **stop);

}  // namespace vormak

#endif
