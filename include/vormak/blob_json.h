/* Conversions between blobs and JSON text.
 *
 * Threads: no conversion keeps state. Blob to JSON only reads the field, so
 * several threads may convert the same blob at once while nothing modifies
 * it; JSON to blob appends, so one blob takes one conversion at a time, and
 * conversions into different blobs are independent.
 *
 * Process: texts come from the C library's malloc and are released by the
 * caller with free. The dump calls print on standard output through stdio.
 * Numbers are written with '.' whatever the locale, and follow the current
 * floating-point rounding mode as printf does. JSON to blob reads reals as
 * the C library's strtod reads them in the "C" locale, whatever the current
 * one, and in the current rounding mode; the file calls use open, lseek, read
 * and close, and leave errno as the failing call set it. */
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
     correctly rounded, as exactly the value blob_field_get_real gives for
     the field (the nearest such text where there are several): 1.5, 100.0,
     0.000001, 1e+18, 1.5e-7, 5e-324; a decimal form always holds a point,
     and integer parts of more than 18 digits take the exponent form. Zero
     is 0.0; no pattern reads back as negative zero (the sign bit alone
     reads as -2^-127 in a FLOAT32, -2^-1023 in a FLOAT64). NaNs and
     infinities are null. A FLOAT32 is its unpacked pattern rounded to
     single precision, written as that single's double (the single nearest
     0.1 is 0.10000000149011612): an all-ones exponent field reads as an
     infinity, so null, and exponent field 0 as the nearest single
     (00000001 is 5.877471754111438e-39);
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

/* ---- Why a JSON text or file was refused -------------------------------- */

/* The reason of a failure of blob_put_json_ex or blob_put_json_from_file_ex.
 *
 * message is NULL on success. Otherwise it is a constant, NUL-terminated text
 * owned by the library (never freed or changed by the caller):
 *   - the decoder's own message (see json_decode.h) for a text it refused,
 *     with offset, line and column of the byte that the decoder's
 *     errorPosition names, by the decoder's own rules (for most messages the
 *     byte before the offending one; a failure on the first byte is placed
 *     on it, so an empty text fails at offset 0, line 1, column 1);
 *   - "the blob would reach its size limit of 10000000 bytes" when a value
 *     did not fit because the root would have reached BLOB_MAX_SIZE, placed
 *     on the value's first byte (a container's bracket, a string's opening
 *     quote);
 *   - "out of memory" when an append failed for want of memory while the
 *     text was parsed;
 *   - for a file, before its text is decoded: "cannot open the file", "the
 *     file's length cannot be found (not a regular file)" (a pipe, say),
 *     "the file is larger than 1000000 bytes", "the path names a
 *     directory", "out of memory for the
 *     file's text", "the file could not be read in full" (a short or failed
 *     read); errno then tells more, as the failing system call left it.
 * Failures that have no place in a text (the last two groups) have offset,
 * line and column 0. Columns count bytes, lines end at '\n'. */
struct blob_json_error {
    const char *message; /* NULL on success, else a static message */
    uint32_t offset;     /* byte offset in the text where the fault was found */
    uint32_t line;       /* 1-based line of that byte (0: no place in a text) */
    uint32_t column;     /* 1-based column, counted in bytes (0: no place) */
};

/* blob_put_json with the reason written to *err (err may be NULL): the same
 * result and the same blob bytes, and nothing written to standard output
 * (the "release object" line of a trailing comma in an array is the plain
 * call's alone). On success err->message is NULL and the place 0. */
VORMAK_API int blob_put_json_ex(struct blob *b, const char *json, struct blob_json_error *err);

/* blob_put_json_from_file with the reason written to *err (err may be NULL):
 * the same result and blob bytes, nothing written to standard output. A file's text ends at its first
 * NUL byte; a failure there is placed on that byte (or, by the decoder's
 * rules, the one before it). */
VORMAK_API int blob_put_json_from_file_ex(struct blob *b, const char *path,
                                          struct blob_json_error *err);

VORMAK_END_DECLS

#endif
