// Appends at the end of a blob's root, write side: the one place where space
// is reserved in a blob (growth in fixed steps), and the writers' fast paths
// for text, fixed-size fields, integers and reals, and closing a container.
#ifndef VORMAK_SRC_BLOB_APPEND_H
#define VORMAK_SRC_BLOB_APPEND_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "blob_layout.h"
#include "byte_order.h"
#include "ieee754_internal.h"
#include "vormak/blob.h"

namespace vormak {

// Growth step of the buffer: an append raises the capacity to the smallest
// multiple of 256 above the new root length. Fixed on purpose: capacity is
// part of the caller's record, and callers rely on its steps (what blob_dump
// shows as "memory", when an append may move the buffer); the allocation
// behind it may grow faster (blob.cpp), the reported capacity may not.
constexpr uint32_t kGrowStep = 256;

// The capacity that holds a root of n bytes: the multiple of kGrowStep
// strictly above n (a power of two, so one or and one add).
constexpr uint32_t step_above(uint32_t n)
{
    return (n | (kGrowStep - 1)) + 1;
}
static_assert((kGrowStep & (kGrowStep - 1)) == 0, "the growth step is a power of two");

// The last part of every growth, in an allocation that already holds want
// bytes: the capacity raised to want (the step above the root's new length),
// the bytes from `from` up to it zeroed. Also all of a growth where the
// caller knows that the allocation holds them (the JSON decoder's blob run).
inline void raise_capacity(blob *buf, uint32_t want, uint32_t from)
{
    std::memset(reinterpret_cast<unsigned char *>(buf->buf) + from, 0, want - from);
    buf->capacity = want;
}

// The growth path of an append that brings the root to total bytes: raises
// the capacity to the step above total, as blob_resize does. False, with the
// blob unchanged, when the buffer cannot grow.
bool blob_grow_for(blob *buf, uint32_t total);

// Writing ahead of the capacity, for a field whose size is known only once it
// is written (the JSON decoder's strings, decoded straight into the blob):
// the bytes after the capacity that the allocation already holds are room to
// write in, never part of the blob until blob_grow_written takes them in.

// The most room blob_reserve gives: the largest capacity and 64 bytes more
// for writes ahead of a field.
constexpr size_t kMaxRoom = size_t{step_above(BLOB_MAX_SIZE - 1)} + 64;

// The bytes the allocation behind buf holds, its capacity or more: writes
// may go up to there.
size_t blob_room(const blob *buf);

// Makes blob_room at least bytes (at most kMaxRoom), the allocation grown as
// growth grows it; the capacity and every byte stay. False, with the blob
// unchanged, when the buffer cannot grow or bytes is above kMaxRoom.
bool blob_reserve(blob *buf, size_t bytes);

// The growth path of an append whose field, from `at` (the root's padded
// length) to total, is already written in the room: raises the capacity to
// the step above total as blob_grow_for does, the bytes after the field
// zeroed. False, with the capacity unchanged, when the buffer cannot grow.
bool blob_grow_written(blob *buf, uint32_t at, uint32_t total);

// Whether a field ending at total (the root's new length) fits the buffer as
// it is, the growth step included, and keeps the root below BLOB_MAX_SIZE:
// the fast-path test of every append, in the form of a bound that can be
// computed once per buffer (see append_limit).
inline bool fits_in_place(const blob *buf, uint32_t total)
{
    return total < BLOB_MAX_SIZE && buf->capacity >= step_above(total);
}

// The bound of fits_in_place: fits_in_place(buf, total) exactly when total <
// append_limit(buf). (The step above total is at most the capacity exactly
// when total is below the capacity rounded down to a step.)
inline uint32_t append_limit(const blob *buf)
{
    const uint32_t steps = buf->capacity & ~(kGrowStep - 1);
    return steps < BLOB_MAX_SIZE ? steps : BLOB_MAX_SIZE;
}

// Appends a field of `padded` bytes (header included, a multiple of 4 below
// BLOB_MAX_SIZE) with the given header word at the end of the root and sets
// the root's length over it. Null, with the blob unchanged, when the buffer
// cannot grow or the root would reach BLOB_MAX_SIZE. The bytes after the
// header are left to the caller, who writes every one of them, padding
// included: these are the writers' fast path, one header store, the payload
// words and one root length store, the buffer grown only when it must.
inline unsigned char *append_field(blob *buf, uint32_t header, uint32_t padded)
{
    const uint32_t off = pad_len_of(buf->buf);
    const uint32_t total = off + padded;
    if (!fits_in_place(buf, total) && (total >= BLOB_MAX_SIZE || !blob_grow_for(buf, total)))
        return nullptr;
    unsigned char *root = field_bytes(buf->buf);
    unsigned char *field = root + off;
    store_be32(field, header);
    // Read after the header store: with a root image shorter than a header
    // the new field starts at offset 0, and the root then keeps its type.
    store_raw_len(root, total);
    return field;
}

// Reserves a field of the given type and payload length at the end of the
// root, header and zero padding written, payload left as it was (zeroed by
// growth, or old bytes after a shortening blob_resize). Null, with the blob
// unchanged, when the buffer cannot grow or the root would reach
// BLOB_MAX_SIZE.
inline blob_field *blob_new_attr(blob *buf, int type, uint32_t len)
{
    if (len >= BLOB_MAX_SIZE)
        return nullptr;
    const uint32_t raw = len + kHeaderSize;
    unsigned char *field = append_field(buf, header_word(type, len), pad_len(raw));
    if (!field)
        return nullptr;
    for (uint32_t i = raw; i & 3u; ++i)
        field[i] = 0;
    return field_at(field);
}

// blob_new_attr, then copies len bytes from data (when not null) into the
// payload.
blob_field *blob_put(blob *buf, int type, const void *data, uint32_t len);

// The STRING field of n bytes of text and a NUL: its size, header and
// padding included, and its header word.
inline uint32_t text_field_size(size_t n)
{
    return pad_len(static_cast<uint32_t>(n) + 1 + kHeaderSize);
}

inline uint32_t text_header(size_t n)
{
    return header_word(BLOB_FIELD_STRING, static_cast<uint32_t>(n) + 1);
}

// Writes the payload of the STRING field of `padded` bytes at field: the n
// bytes at text, then the NUL and the padding, which zeroing the word that
// ends the field writes.
inline void write_text(unsigned char *field, uint32_t padded, const void *text, size_t n)
{
    store_be32(field + padded - 4, 0);
    std::memcpy(field + kHeaderSize, text, n);
}

// A STRING field holding the n bytes at text and a NUL (blob_put_string with
// the length known); null as append_field gives it, or for a text too long
// for any blob.
inline blob_field *append_text(blob *buf, const void *text, size_t n)
{
    if (n >= BLOB_MAX_SIZE)
        return nullptr;
    const uint32_t padded = text_field_size(n);
    unsigned char *field = append_field(buf, text_header(n), padded);
    if (field)
        write_text(field, padded, text, n);
    return field_at(field);
}

// Fixed-size fields: a header alone (padded 4: an empty container), or with
// a payload word of 4 bytes (padded 8, the low 32 bits of payload) or 8 bytes
// (padded 12), padding included.
inline void write_small(unsigned char *field, uint32_t padded, uint64_t payload)
{
    if (padded == 8)
        store_be32(field + 4, static_cast<uint32_t>(payload));
    else if (padded == 12)
        store_be64(field + 4, payload);
}

// append_small when the buffer must grow or the root is full; out of line so
// that the fast path keeps nothing across a call.
blob_field *append_small_slow(blob *buf, uint32_t header, uint32_t padded, uint64_t payload);

// Appends a fixed-size field (see write_small) as append_field does.
inline blob_field *append_small(blob *buf, uint32_t header, uint32_t padded, uint64_t payload)
{
    unsigned char *root = field_bytes(buf->buf);
    const uint32_t root_header = load_be32(root);
    const uint32_t off = pad_len(root_header & kLenMask);
    const uint32_t total = off + padded;
    if (!fits_in_place(buf, total))
        return append_small_slow(buf, header, padded, payload);
    unsigned char *field = root + off;
    store_be32(field, header);
    store_raw_len(root, total);
    write_small(field, padded, payload);
    return field_at(field);
}

// A fixed-size field as append_small writes it.
struct SmallField {
    uint32_t header;
    uint32_t padded;
    uint64_t payload;
};

inline blob_field *append_small(blob *buf, SmallField f)
{
    return append_small(buf, f.header, f.padded, f.payload);
}

// The field of blob_put_int: the narrowest integer field. INT8, INT16 and
// INT32 all take 8 bytes, the value shifted to the front of the payload word.
inline SmallField int_field(int64_t v)
{
    const auto u = static_cast<uint64_t>(v);
    if (u + 0x80000000u >= 0x100000000u)
        return {header_word(BLOB_FIELD_INT64, 8), 12, u};
    uint32_t header = header_word(BLOB_FIELD_INT32, 4);
    unsigned shift = 0;
    if (u + 32768u < 65536u) {
        header = header_word(BLOB_FIELD_INT16, 2);
        shift = 16;
    }
    if (u + 128u < 256u) {
        header = header_word(BLOB_FIELD_INT8, 1);
        shift = 24;
    }
    return {header, 8, static_cast<uint32_t>(u) << shift};
}

// The field of blob_put_real: FLOAT32 or FLOAT64, tested and packed on the
// double's bits.
inline SmallField real_field(double v)
{
    const uint64_t u = bits_of_double(v);
    if (fits_f32_bits(u))
        return {header_word(BLOB_FIELD_FLOAT32, 4), 8, pack_f32_bits(u)};
    return {header_word(BLOB_FIELD_FLOAT64, 8), 12, pack_f64_bits(u)};
}

inline blob_field *append_int(blob *buf, int64_t v)
{
    return append_small(buf, int_field(v));
}

inline blob_field *append_real(blob *buf, double v)
{
    return append_small(buf, real_field(v));
}

// blob_close_table: the container at off gets the raw length from its header
// to the end of the root, as blob_field_set_raw_len sets it. Offsets below 0
// or beyond the root's padded length designate no container, nor does an
// offset at which no header fits inside the buffer (possible only after
// blob_resize to a length that is not a multiple of 4, or with a short
// image): rewriting it would write past the buffer.
inline void close_container(blob *buf, blob_offset off)
{
    const uint32_t root_len = raw_len_of(buf->buf);
    if (off < 0 || static_cast<uint32_t>(off) > pad_len(root_len))
        return;
    if (uint64_t{static_cast<uint32_t>(off)} + kHeaderSize > buf->capacity)
        return;
    unsigned char *field = field_bytes(buf->buf) + off;
    uint32_t len = root_len - static_cast<uint32_t>(off);
    if (len < kHeaderSize)
        len = kHeaderSize;
    store_raw_len(field, len & kLenMask);
}

}  // namespace vormak

#endif
