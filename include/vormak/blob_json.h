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
   printf's "%d"/"%lld", FLOAT32 as "%f", FLOAT64 as "%Le", always as the "C"
   locale writes them (a '.' for the point, whatever LC_NUMERIC says); BINARY
   fields and unknown types write nothing. */
VORMAK_API char *blob_field_to_json(const struct blob_field *f);

/* Options of blob_field_to_json_opts, combined with |. */
#define BLOB_JSON_PRETTY 0x1u /* the indented form, starting at depth 0 */
#define BLOB_JSON_EXACT 0x2u  /* lossless, and always valid JSON */

/* The JSON text of field, freed by the caller; NULL for a null field or when
   memory runs out. flags 0 gives exactly the text of blob_field_to_json.
   Any other flag bit is reserved and gives NULL.

   BLOB_JSON_PRETTY lays the text out as blob_field_dump_json_pretty does,
   one tab per level, but starting at depth 0: the elements of the outermost
   container stand at one tab and its closing bracket at none.

   BLOB_JSON_EXACT changes how fields are written, never the layout. The text
   is valid JSON (RFC 8259) and valid UTF-8:
   - integers in decimal, as in the default text;
   - FLOAT32 and FLOAT64 as the fewest significant digits that read back,
     correctly rounded, as exactly the field's value (the nearest such text
     where there are several): 1.5, 100.0, 0.000001, 1e+18, 1.5e-7, 5e-324;
     a decimal form always holds a point, and integer parts of more than 18
     digits take the exponent form. Zero is 0.0, negative zero -0.0, NaNs
     and infinities null. A FLOAT32 is written as the double it holds (the
     single-precision value nearest 0.1 is 0.10000000149011612);
   - STRING values and keys with the default text's escapes, and every
     maximal ill-formed UTF-8 subsequence replaced by one U+FFFD;
   - BINARY as a string holding the payload in base64 (RFC 4648 section 4,
     padded);
   - types 0 and 11 to 127 as null.
   For a JSON text that blob_put_json accepts, whose strings are valid UTF-8
   without \u0000 and whose reals are finite, blob_put_json of the exact text
   of the root's child gives the same root bytes again. (The one exception:
   a real written as the exact decimal expansion of a value below 2^-1022,
   which strtod reads without a range report; the blob stores it as a FLOAT64
   zero or with exponent field 0, whose text comes back as a FLOAT32 zero or
   is refused as out of range.) Numbers never depend on the locale. */
VORMAK_API char *blob_field_to_json_opts(const struct blob_field *field, unsigned flags);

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
