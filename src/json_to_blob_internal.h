// The JSON to blob conversion as the file entry points use it: the decode of
// a text in memory and the writing of its result record.
#ifndef VORMAK_SRC_JSON_TO_BLOB_INTERNAL_H
#define VORMAK_SRC_JSON_TO_BLOB_INTERNAL_H

#include <cstddef>

#include "text_place.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace vormak {

// Writes the failure (message and place) to err when err is not null.
void set_error(blob_json_error *err, const char *message, TextPlace place);

// A failure with no place in a text: the file-level ones, and a run whose
// callback failed.
void set_error(blob_json_error *err, const char *message);

// blob_put_json on the length bytes at json (a NUL follows them), the
// reason written to err (may be null) on failure; a quiet run (the _ex
// calls) writes nothing on standard output.
int put_json_text(blob *b, const char *json, size_t length, blob_json_error *err, bool quiet);

}  // namespace vormak

#endif
