/* The blob: one growable buffer holding a tree of fields.
 *
 * The buffer begins with the root field, an ARRAY whose children are the
 * blob's top-level fields. The record belongs to the caller; the buffer is
 * allocated by the library between blob_init() and blob_free().
 *
 * Every append may move the buffer: field pointers taken before an append are
 * invalid after it. A blob_offset stays valid, which is why containers are
 * opened and closed by offset.
 */
#ifndef VORMAK_BLOB_H
#define VORMAK_BLOB_H

#include <stdbool.h>
#include <stdint.h>

#include "vormak/blob_field.h"
#include "vormak/export.h"
#include "vormak/ieee754.h"

VORMAK_BEGIN_DECLS

struct blob {
    uint32_t capacity;      /* bytes allocated for buf */
    struct blob_field *buf; /* the root field, then free space */
};

/* Byte offset of an opened container from the start of buf. */
typedef int blob_offset;

/* ---- Buffer ------------------------------------------------------------ */

VORMAK_API void blob_init(struct blob *b, const void *data, uint32_t size);
VORMAK_API void blob_reset(struct blob *b);
VORMAK_API void blob_free(struct blob *b);
VORMAK_API bool blob_resize(struct blob *b, uint32_t minlen);

/* ---- Writers: each returns the new field, or NULL with the blob unchanged */

VORMAK_API struct blob_field *blob_put_string(struct blob *b, const char *str);
VORMAK_API struct blob_field *blob_put_bool(struct blob *b, bool v);
VORMAK_API struct blob_field *blob_put_int(struct blob *b, int64_t v);
VORMAK_API struct blob_field *blob_put_real(struct blob *b, double v);
VORMAK_API struct blob_field *blob_put_attr(struct blob *b, const struct blob_field *attr);

/* ---- Containers -------------------------------------------------------- */

VORMAK_API blob_offset blob_open_array(struct blob *b);
VORMAK_API blob_offset blob_open_table(struct blob *b);
VORMAK_API void blob_close_array(struct blob *b, blob_offset off);
VORMAK_API void blob_close_table(struct blob *b, blob_offset off);

/* ---- Debug dumps (standard output) ------------------------------------ */

VORMAK_API void blob_dump(const struct blob *b);
VORMAK_API void blob_field_dump(const struct blob_field *f);

VORMAK_END_DECLS

#endif
