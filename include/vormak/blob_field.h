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
 * else reads it.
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
    BLOB_FIELD_BINARY,  /* raw bytes */
    BLOB_FIELD_STRING,  /* NUL-terminated text */
    BLOB_FIELD_INT8,
    BLOB_FIELD_INT16,   /* integers: two's complement, big-endian */
    BLOB_FIELD_INT32,
    BLOB_FIELD_INT64,
    BLOB_FIELD_FLOAT32, /* reals: IEEE 754 bit patterns, big-endian */
    BLOB_FIELD_FLOAT64,
    BLOB_FIELD_ARRAY,   /* children in order */
    BLOB_FIELD_TABLE,   /* children alternate key, value */
    BLOB_FIELD_ANY      /* only in extraction policies: any type matches */
};

/* Opaque: a header word, then the payload. */
struct blob_field;

/* One entry of an extraction policy (blob_field_parse_values). */
struct blob_field_policy {
    const char *name;         /* key to look for in a table; unused for arrays */
    int32_t type;             /* expected type code, or BLOB_FIELD_ANY */
    struct blob_field *value; /* out: the matching field, or left as it was */
};

/* ---- Header and payload ------------------------------------------------ */

VORMAK_API int blob_field_type(const struct blob_field *f);
VORMAK_API uint32_t blob_field_raw_len(const struct blob_field *f);
VORMAK_API int blob_field_data_len(const struct blob_field *f);
VORMAK_API uint32_t blob_field_raw_pad_len(const struct blob_field *f);
VORMAK_API void blob_field_set_raw_len(struct blob_field *f, uint32_t len);
VORMAK_API void blob_field_fill_pad(struct blob_field *f);
VORMAK_API void *blob_field_data(const struct blob_field *f);
VORMAK_API const char *blob_field_get_string(const struct blob_field *f);
VORMAK_API bool blob_field_equal(const struct blob_field *a, const struct blob_field *b);

/* ---- Navigation -------------------------------------------------------- */

VORMAK_API struct blob_field *blob_field_first_child(const struct blob_field *f);
VORMAK_API struct blob_field *blob_field_next_child(const struct blob_field *container,
                                                    const struct blob_field *child);

/* ---- Typed readers ----------------------------------------------------- */

VORMAK_API int64_t blob_field_get_int(const struct blob_field *self);
VORMAK_API double blob_field_get_real(const struct blob_field *self);
VORMAK_API bool blob_field_get_bool(const struct blob_field *self);

/* ---- Signatures and extraction ---------------------------------------- */

VORMAK_API bool blob_field_validate(const struct blob_field *f, const char *signature);
VORMAK_API bool blob_field_parse(const struct blob_field *f, const char *signature,
                                 struct blob_field **out, int count);
VORMAK_API bool blob_field_parse_values(const struct blob_field *f,
                                        struct blob_field_policy *policy, int count);

/* ---- Images from outside ---------------------------------------------- */

VORMAK_API bool blob_field_check(const struct blob_field *field, uint32_t size);

VORMAK_END_DECLS

#endif
