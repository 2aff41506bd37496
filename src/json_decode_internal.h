// The JSON decoder's entry for the library's own callers.
#ifndef VORMAK_SRC_JSON_DECODE_INTERNAL_H
#define VORMAK_SRC_JSON_DECODE_INTERNAL_H

#include <cstddef>

#include "vormak/json_decode.h"

namespace vormak {

// JSON_DecodeObject with the run's settings: a quiet run writes nothing on
// standard output; *cursor, when cursor is not null, is given the address of
// the run's cursor for the callbacks to read while the run lasts.
JsonHandle decode_text(JsonDecoder *decoder, const char *text, size_t length, bool quiet,
                       const char *const **cursor);

}  // namespace vormak

#endif
