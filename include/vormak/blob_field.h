/* Fields of the blob format: layout, navigation, typed readers, validation.
 *
 * A field is a 32-bit big-endian header word followed by its payload and zero
 * padding up to the next multiple of four bytes:
 *
 *   bit 31      reserved (written as 0, copied unchanged, never read)
 *   bits 24-30  type code (BLOB_FIELD_*)
 *   bits 0-23   raw length: 4 (the header) plus the payload length
 *
 * ARRAY and TABLE fields are containers: their payload is a sequence of
 * further fields. A TABLE's children alternate between a key STRING and its
 * value. A field pointer always points at the header word.
 *
 * The functions here trust the lengths they read. An image that comes from
 * outside (a file, a socket) must pass blob_field_check() before anything
 * else reads it. They keep no state: reading one blob from several threads
 * is safe while nothing modifies it. They allocate nothing; a STRING field
 * is read as a number as the C library's strtoll and strtod read it in the
 * "C" locale, whatever the current one (LC_NUMERIC), and errno is left as it
 * was.
 *
 * Functions documented as stopping the process do so, in every build, with
 * an assert-style diagnostic on standard error naming the failed expression.
 */
#ifndef VORMAK_BLOB_FIELD_H
#define VORMAK_BLOB_FIELD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vormak/export.h"

VORMAK_BEGIN_DECLS

/* A blob's root length always stays below this many bytes. */
#define BLOB_MAX_SIZE 10000000

enum {
    BLOB_FIELD_INVALID = 0,
    BLOB_FIELD_BINARY, /* raw bytes */
    BLOB_FIELD_STRING, /* NUL-terminated text */
    BLOB_FIELD_INT8,
    BLOB_FIELD_INT16, /* integers: two's complement, big-endian */
    BLOB_FIELD_INT32,
    BLOB_FIELD_INT64,
    BLOB_FIELD_FLOAT32, /* reals: IEEE 754 bit patterns, big-endian */
    BLOB_FIELD_FLOAT64,
    BLOB_FIELD_ARRAY, /* children in order */
    BLOB_FIELD_TABLE, /* children alternate key, value */
    BLOB_FIELD_ANY    /* only in extraction policies: any type matches */
};

/* Opaque: a header word, then the payload. */
struct blob_field;

/* One entry of an extraction policy (blob_field_parse_values). */
struct blob_field_policy {
    const char *name;         /* key to look for in a table; unused for arrays */
    int32_t type;             /* expected type code, or BLOB_FIELD_ANY */
    struct blob_field *value; /* out: the matching field, or left as it was */
};

/* ---- Header and payload ------------------------------------------------
 *
 * blob_field_type gives the type code (0 for NULL). The raw length is the
 * header plus the payload, the data length the payload alone, the padded
 * length the raw length rounded up to a multiple of 4 (the bytes the field
 * occupies). The three length getters stop the process on NULL.
 * blob_field_set_raw_len stores at least 4 and only the low 24 bits, keeping
 * the type byte; blob_field_fill_pad zeroes the padding. blob_field_data and
 * blob_field_get_string give the payload (NULL for NULL) whatever the type.
 * blob_field_equal compares the padded extents byte for byte, headers
 * included; two NULLs are equal. */

VORMAK_API int blob_field_type(const struct blob_field *f);
VORMAK_API uint32_t blob_field_raw_len(const struct blob_field *f);
VORMAK_API int blob_field_data_len(const struct blob_field *f);
VORMAK_API uint32_t blob_field_raw_pad_len(const struct blob_field *f);
VORMAK_API void blob_field_set_raw_len(struct blob_field *f, uint32_t len);
VORMAK_API void blob_field_fill_pad(struct blob_field *f);
VORMAK_API void *blob_field_data(const struct blob_field *f);
VORMAK_API const char *blob_field_get_string(const struct blob_field *f);
VORMAK_API bool blob_field_equal(const struct blob_field *a, const struct blob_field *b);

/* ---- Navigation ----------------------------------------------------------
 *
 *   for (c = blob_field_first_child(f); c; c = blob_field_next_child(f, c))
 *
 * visits the children of f in order; neither call looks at the type. The
 * first child is NULL for an empty field; next_child gives NULL after the
 * last child, for a NULL child and for a child whose raw length is below 4
 * (shorter than its own header, which would step nowhere), and stops the
 * process for a NULL container. */

VORMAK_API struct blob_field *blob_field_first_child(const struct blob_field *f);
VORMAK_API struct blob_field *blob_field_next_child(const struct blob_field *container,
                                                    const struct blob_field *child);

/* ---- Typed readers -------------------------------------------------------
 *
 * Each converts from whatever type the field has, and stops the process on
 * NULL. Types that carry no number (BINARY, containers, unknown codes) give
 * 0, 0.0 and false.
 *
 * blob_field_get_int: integers as stored; reals truncated toward zero, with
 * NaN giving 0 and magnitudes beyond the 64-bit range (infinities included)
 * INT64_MIN or INT64_MAX; strings read as "%lli" reads them (decimal, 0
 * octal, 0x hexadecimal), with 0 for text that does not begin with a number
 * and INT64_MIN / INT64_MAX for numbers beyond the range.
 * blob_field_get_real: strings read as "%lf" (0.0 without a number); FLOAT32
 * values pass through single precision.
 * blob_field_get_bool: blob_field_get_int is not 0 (so 0.5 is false). */

VORMAK_API int64_t blob_field_get_int(const struct blob_field *self);
VORMAK_API double blob_field_get_real(const struct blob_field *self);
VORMAK_API bool blob_field_get_bool(const struct blob_field *self);

/* ---- Signatures and extraction -------------------------------------------
 *
 * A signature has one character per child: 'i' an integer, 'f' a real, 's' a
 * string, 'a' an array, 't' a table, '[' / '{' an array / table whose
 * children match the text that follows, ']' / '}' back to the start of the
 * current level (a repeat), anything else any type. Matching succeeds as
 * soon as the signature or the children run out; an empty container matches
 * nothing. A level whose text begins with ']' or '}' matches nothing while
 * children remain, and nesting deeper than 1024 container levels is refused.
 *
 * blob_field_parse stores the first count children in out (the rest NULL)
 * when the signature matches; on a mismatch out is all NULL, for a NULL field
 * it is not touched.
 *
 * blob_field_parse_values fills policy[i].value by key (table) or position
 * (array), storing NULL on a type mismatch; entries nothing matched keep
 * their value, so set them to NULL first. False on a mismatch or when more
 * children/pairs come than count entries; a field of another type gives true
 * and touches nothing. Keys are compared as text within their own field. */

VORMAK_API bool blob_field_validate(const struct blob_field *f, const char *signature);
VORMAK_API bool blob_field_parse(const struct blob_field *f, const char *signature,
                                 struct blob_field **out, int count);
VORMAK_API bool blob_field_parse_values(const struct blob_field *f,
                                        struct blob_field_policy *policy, int count);

/* ---- JSON Pointer lookup ---------------------------------------------------
 *
 * blob_field_find returns the field that the RFC 6901 JSON Pointer names
 * below field, or NULL. "" names field itself; any other pointer starts with
 * '/' and is split at each '/' into reference tokens, in which "~1" stands
 * for '/' and "~0" for '~' (any other '~' makes the pointer malformed).
 *   - At an ARRAY a token is "0" or a decimal number without a leading zero,
 *     below the number of children: that child, counted from 0. "-", signs,
 *     leading zeros and out-of-range numbers name nothing.
 *   - At a TABLE a token names the value of the first key/value pair whose
 *     key is a STRING holding exactly the token's bytes (up to the key's
 *     NUL). A lone last key names nothing; keys of other types never match.
 *   - Any other field with tokens left names nothing.
 * NULL also for a NULL field or pointer and for a malformed pointer. The
 * root of a blob is an ARRAY of the top-level fields, so
 *
 *     blob_field_find(b.buf, "/0/name")
 *
 * is the member "name" of a table that is the blob's first top-level field.
 * The result points into field's tree (it is field itself for ""): it is
 * valid as long as that tree is, and invalid after an append to its blob.
 *
 * The lookup reads nothing outside the fields it walks, allocates nothing
 * and does not recurse; it is safe on any tree that blob_field_check
 * accepts, and on several threads at once while nothing modifies the tree. */

VORMAK_API struct blob_field *blob_field_find(const struct blob_field *field, const char *pointer);

/* ---- Reading a document ----------------------------------------------------
 *
 * blob_document gives the document of a blob: the root's one field, NULL
 * when the root holds none or several (or b is NULL). After blob_put_json
 * into an empty blob it is the JSON text's value, so pointers below it start
 * at the document ("/port", not "/0/port").
 *
 * The typed lookups find the field at pointer below field as
 * blob_field_find does and give its value only when it has the asked kind:
 *   - blob_field_find_int: INT8 to INT64, as blob_field_get_int reads them;
 *   - blob_field_find_real: FLOAT32, FLOAT64 and INT8 to INT64, as
 *     blob_field_get_real reads them.
 * Each returns 1 with *out set (out may be NULL: a test for the value
 * alone), or 0 with *out unchanged when nothing is there or the value has
 * another type, so a default stored in *out beforehand survives. JSON true,
 * false and null are INT8 1, 0 and 0 in a blob, so they read as integers.
 * blob_field_find_string gives the text of a STRING there (valid as long as
 * the tree is), NULL for any other type or no value. Strings are never
 * converted: "8080" is no integer to these lookups, and 8080 no string.
 * NULL arguments (field, pointer) find nothing.
 *
 *     struct blob_field *doc = blob_document(&b);
 *     int64_t port = 80;
 *     blob_field_find_int(doc, "/server/port", &port);
 *
 * Like blob_field_find they allocate nothing and are safe on any tree that
 * blob_field_check accepts. */

struct blob; /* the blob record, vormak/blob.h */

VORMAK_API struct blob_field *blob_document(const struct blob *b);
VORMAK_API int blob_field_find_int(const struct blob_field *field, const char *pointer,
                                   int64_t *out);
VORMAK_API int blob_field_find_real(const struct blob_field *field, const char *pointer,
                                    double *out);
VORMAK_API const char *blob_field_find_string(const struct blob_field *field, const char *pointer);

/* ---- Images from outside -------------------------------------------------
 *
 * True exactly when the size bytes at field hold one well-formed field:
 *   - raw length at least 4, padded length within size;
 *   - a type code from 1 (BINARY) to 10 (TABLE);
 *   - INT8/INT16/INT32/INT64/FLOAT32/FLOAT64 payloads of exactly 1/2/4/8/4/8
 *     bytes; a STRING payload of at least one byte whose last byte is NUL;
 *     BINARY payloads of any length;
 *   - ARRAY and TABLE: children that tile the payload exactly (each child's
 *     padded extent inside the container, the last ending at the container's
 *     raw length), each well-formed in turn; at most 1024 container levels
 *     below the checked field (JSON's own nesting limit).
 * Tables need not hold STRING keys nor an even number of children: every
 * reader copes with both (keys are read as text within their own field, a
 * lone last key is ignored). Padding bytes are not examined.
 *
 * The promise: a field that passes, and everything below it, is safe for
 * every reader, walker, signature check, extraction, dump and JSON writer of
 * the library; none of them reads outside the size bytes. The check reads
 * nothing outside them either, allocates nothing and does not recurse. A
 * blob image that passes may be given to blob_init. */

VORMAK_API bool blob_field_check(const struct blob_field *field, uint32_t size);

VORMAK_END_DECLS

#endif
