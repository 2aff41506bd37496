/* Conversions between blobs and JSON text. */
#ifndef VORMAK_BLOB_JSON_H
#define VORMAK_BLOB_JSON_H

#include "vormak/blob.h"
#include "vormak/export.h"

VORMAK_BEGIN_DECLS

/* ---- Blob to JSON ------------------------------------------------------ */

/* Compact JSON text of a field and everything nested in it: a new
   NUL-terminated string that the caller releases with free(), or NULL when
   memory runs out, when the field is nested more than 2048 containers deep,
   or when a field with an empty payload writes no text. f must not be NULL.

   Arrays become JSON arrays; a table becomes an object, or an array of all
   its children when one of its keys is not a string. Integers are written as
   printf's "%d"/"%lld", FLOAT32 as "%f", FLOAT64 as "%Le"; BINARY fields and
   unknown types write nothing. */
VORMAK_API char *blob_field_to_json(const struct blob_field *f);

/* Prints the compact text and a newline on standard output. Nothing is
   printed for a NULL field or when the conversion yields NULL. */
VORMAK_API void blob_field_dump_json(const struct blob_field *f);

/* Like blob_field_dump_json, indented with tabs (one per level, at most 16)
   and starting at depth 1. */
VORMAK_API void blob_field_dump_json_pretty(const struct blob_field *f);

/* ---- JSON to blob: 1 on success, 0 on failure -------------------------- */

/* JSON values become fields as they are parsed, in text order:
 *
 *   string            STRING: the UTF-8 bytes up to the first NUL among them
 *   true              INT8 1
 *   false, null       INT8 0
 *   integer           the narrowest of INT8 .. INT64 that holds it; integers
 *                     of 2^63 and above keep their 64 bits read as signed
 *   fraction/exponent FLOAT32 when exact in single precision, else FLOAT64
 *   array             ARRAY of the items
 *   object            TABLE of key STRING and value fields, alternately,
 *                     duplicate keys included
 *
 * So true and 1 give the same field, and so do false, null and 0.
 */

/* Parses the NUL-terminated text json (not NULL) and appends its top-level
 * value to the root of the initialised blob b, after the fields already
 * there. On failure (bad text, trailing data, no memory, or the root would
 * reach BLOB_MAX_SIZE) the fields appended before the failure stay and every
 * container opened is closed: b stays well-formed, holding a partial value at
 * its end. */
VORMAK_API int blob_put_json(struct blob *b, const char *json);

/* Initialises b as a new blob whose root holds the members of the top-level
 * value of json: the items of an array, or the keys and values of an object,
 * alternately. Any buffer b held before is not released. A top-level string,
 * number, true, false or null has no members and gives 0. On failure,
 * lack of memory while parsing or copying included, b is left as it was; like
 * blob_init, it stops the process when a new blob's first buffer cannot be
 * allocated. */
VORMAK_API int blob_init_from_json(struct blob *b, const char *json);

/* Reads the file at path (at most 1000000 bytes) and appends its text as
 * blob_put_json does. Text after a NUL byte in the file is ignored. A file
 * that cannot be opened, is too long, cannot be read in full, or is empty
 * gives 0 with b unchanged. The file is closed before the text is parsed. */
VORMAK_API int blob_put_json_from_file(struct blob *b, const char *path);

VORMAK_END_DECLS

#endif
