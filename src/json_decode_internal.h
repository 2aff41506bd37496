// Internals of the JSON decoder that the blob adapter reaches.
#ifndef VORMAK_SRC_JSON_DECODE_INTERNAL_H
#define VORMAK_SRC_JSON_DECODE_INTERNAL_H

#include <cstddef>

#include "vormak/json_decode.h"

namespace vormak {

// JSON_DecodeObject for the blob adapter (json_to_blob.cpp): decoder holds
// the adapter's callbacks, usePreciseFloat set and a blob_sink::Target as
// userData; a quiet target's run writes nothing on standard output. The
// values go to the adapter's writers without the calls through the table;
// everything the caller sees (appends, messages, positions, allocations) is
// what JSON_DecodeObject with those callbacks gives.
JsonHandle decode_to_blob(JsonDecoder *decoder, const char *text, size_t length);

}  // namespace vormak

#endif
