/* The blob: one growable buffer holding a tree of fields.
 *
 * The buffer begins with the root field, an ARRAY whose children are the
 * blob's top-level fields. The record belongs to the caller; the buffer is
 * allocated by the library between blob_init() and blob_free().
 *
 * Every append may move the buffer: field pointers taken before an append are
 * invalid after it. A blob_offset stays valid, which is why containers are
 * opened and closed by offset.
 *
 * Threads: the library keeps no state and takes no locks. One blob is used by
 * one thread at a time; different blobs are independent. Process: the buffer
 * comes from the C library's malloc and realloc and goes back with free (a
 * buffer handed to blob_free, or taken over from the record, must be one of
 * those); the dumps print on standard output through stdio.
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

/* Allocates the buffer (malloc) and sets up the record, which must not hold a
 * live buffer. Without data: an empty blob (root header 09 00 00 04, rest
 * zero) with a capacity of size bytes, 256 when size is 0. With data: the
 * size bytes are copied as a complete blob image, root header first, and
 * are not examined (use blob_field_check on images from outside). Sizes 1 to
 * 3 give an empty blob of capacity 8, and an image of fewer than 4 bytes is
 * not copied: the blob then starts empty. Stops the process when the
 * allocation fails. */
VORMAK_API void blob_init(struct blob *b, const void *data, uint32_t size);

/* Empties the blob: zeroes the whole buffer and writes the empty root. The
 * capacity stays. Stops the process on a null record or a freed buffer. */
VORMAK_API void blob_reset(struct blob *b);

/* Releases the buffer (free) and clears the record; blob_init may follow.
 * A null record is ignored. */
VORMAK_API void blob_free(struct blob *b);

/* Sets the root's length to exactly minlen, growing the buffer when the
 * capacity is below the smallest multiple of 256 greater than minlen (and
 * then to exactly that multiple; the new bytes are zero). The capacity never
 * shrinks. Returns false, with record and buffer unchanged, when the buffer
 * cannot grow. Stops the process unless 0 < minlen < BLOB_MAX_SIZE. */
VORMAK_API bool blob_resize(struct blob *b, uint32_t minlen);

/* ---- Writers ------------------------------------------------------------
 *
 * Each appends one field at the end of the root and returns it. The returned
 * pointer, like every field pointer into the blob, is valid only until the
 * next append. A writer that cannot get its space (the buffer cannot grow, or
 * the root would reach BLOB_MAX_SIZE) returns NULL and leaves the blob
 * exactly as it was; smaller appends may still succeed. */

/* A STRING field holding str and its NUL. Stops the process on a null str. */
VORMAK_API struct blob_field *blob_put_string(struct blob *b, const char *str);

/* A BINARY field holding the len bytes at data, then zero padding. data may
 * be NULL when len is 0 (an empty payload); a NULL data with a nonzero len
 * stops the process. data may be the payload of one of b's own fields, even
 * when the append moves the buffer. */
VORMAK_API struct blob_field *blob_put_binary(struct blob *b, const void *data, uint32_t len);

/* An INT8 field holding 1 or 0. */
VORMAK_API struct blob_field *blob_put_bool(struct blob *b, bool v);

/* The narrowest of INT8, INT16, INT32 and INT64 that holds v. */
VORMAK_API struct blob_field *blob_put_int(struct blob *b, int64_t v);

/* FLOAT32 when v is exact in single precision and its 32-bit pattern reads
 * back as v (infinities included), else FLOAT64. Nonzero magnitudes of 2^-127
 * and below therefore take FLOAT64; a NaN is stored as the quiet NaN pattern
 * (the readers see it as an infinity); magnitudes of 2^-1023 and below, which
 * no 64-bit pattern reads back as (except -2^-1023), are stored as zero.
 * Zero carries no sign: -0.0 reads back as +0.0. */
VORMAK_API struct blob_field *blob_put_real(struct blob *b, double v);

/* A copy of attr, header (reserved bit included) and all descendants; NULL
 * for a null attr. attr may lie inside b's own buffer, even when the append
 * moves it. */
VORMAK_API struct blob_field *blob_put_attr(struct blob *b, const struct blob_field *attr);

/* ---- Containers ----------------------------------------------------------
 *
 * Open appends an empty container and returns its offset (4 or more); what
 * is appended afterwards belongs to it once it is closed with that offset.
 * Close the inner container before appending what follows it in the outer.
 * When the container cannot be appended, open returns -1 with the blob
 * unchanged, and closing -1 does nothing. Close sets the container's length
 * to cover everything up to the end of the root; it ignores negative
 * offsets, offsets beyond the root, and does not look at the type (either
 * close closes either kind). */

VORMAK_API blob_offset blob_open_array(struct blob *b);
VORMAK_API blob_offset blob_open_table(struct blob *b);
VORMAK_API void blob_close_array(struct blob *b, blob_offset off);
VORMAK_API void blob_close_table(struct blob *b, blob_offset off);

/* ---- Debug dumps (standard output) --------------------------------------
 *
 * For people, not for parsing. blob_dump prints a banner, the root's size and
 * the capacity, the first eight bytes of the buffer (fewer when the buffer is
 * shorter), the fields, and a closing line; NULL prints nothing.
 * blob_field_dump prints one line per field below f, with the bytes of every
 * non-container field. */

VORMAK_API void blob_dump(const struct blob *b);
VORMAK_API void blob_field_dump(const struct blob_field *f);

VORMAK_END_DECLS

#endif
