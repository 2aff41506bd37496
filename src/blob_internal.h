// Internal side of the blob format, shared by the blob modules and by the
// JSON conversions: header access without the exported null checks, the one
// place where space is reserved in a blob, and the payload readers.
#ifndef VORMAK_SRC_BLOB_INTERNAL_H
#define VORMAK_SRC_BLOB_INTERNAL_H

#include <cstdint>
#include <cstddef>
#include <cstring>

#include "byte_order.h"
#include "ieee754_internal.h"
#include "vormak/blob.h"
#include "vormak/blob_field.h"

namespace vormak {

// Header word bits.
constexpr uint32_t kTypeMask = 0x7f000000u;
constexpr unsigned kTypeShift = 24;
constexpr uint32_t kLenMask = 0x00ffffffu;
constexpr uint32_t kHeaderSize = 4;

// Deepest container nesting that blob_field_check accepts and that the
// recursive walkers (signature matcher, dump) descend into.
constexpr int kMaxNesting = 1024;

inline const unsigned char *field_bytes(const blob_field *f)
{
    return reinterpret_cast<const unsigned char *>(f);
}

inline unsigned char *field_bytes(blob_field *f)
{
    return reinterpret_cast<unsigned char *>(f);
}

inline blob_field *field_at(const void *p)
{
    return static_cast<blob_field *>(const_cast<void *>(p));
}

// Unchecked header accessors for a non-null field.
inline uint32_t header_of(const blob_field *f) { return load_be32(f); }
inline int type_of(const blob_field *f) { return static_cast<int>((header_of(f) & kTypeMask) >> kTypeShift); }
inline uint32_t raw_len_of(const blob_field *f) { return header_of(f) & kLenMask; }
inline uint32_t pad_len(uint32_t raw) { return (raw + 3u) & ~3u; }
inline uint32_t pad_len_of(const blob_field *f) { return pad_len(raw_len_of(f)); }
inline const unsigned char *payload_of(const blob_field *f) { return field_bytes(f) + kHeaderSize; }

// Children of a non-null container, walked as blob_field_first_child /
// blob_field_next_child do.
inline blob_field *first_child_of(const blob_field *f)
{
    return raw_len_of(f) > kHeaderSize ? field_at(payload_of(f)) : nullptr;
}

// The distance is taken as an unsigned byte count, in address arithmetic so
// that no pointer beyond the container is ever formed. A child whose raw
// length is below a header's (a zero word, or the payload bytes of a scalar
// read as a header) would step by 0 and come back for ever: it ends the walk.
inline blob_field *next_child_within(const blob_field *container, uint32_t bound,
                                     const blob_field *child)
{
    const uint32_t raw = raw_len_of(child);
    if (raw < kHeaderSize)
        return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(container);
    const uintptr_t dist = reinterpret_cast<uintptr_t>(child) - base + pad_len(raw);
    return dist < bound ? field_at(field_bytes(container) + dist) : nullptr;
}

inline blob_field *next_child_of(const blob_field *container, const blob_field *child)
{
    return next_child_within(container, pad_len_of(container), child);
}

// Writes a fresh header (reserved bit 0, low 7 bits of the type, payload
// length + 4). Stops on a null field ("attr").
void blob_field_init(blob_field *attr, int type, uint32_t len);

// Growth step of the buffer: an append raises the capacity to the smallest
// multiple of 256 above the new root length.
constexpr uint32_t kGrowStep = 256;

// The header word blob_field_init writes.
constexpr uint32_t header_word(int type, uint32_t len)
{
    return ((static_cast<uint32_t>(type) << kTypeShift) & kTypeMask) |
           ((len + kHeaderSize) & kLenMask);
}

// The growth path of an append that brings the root to total bytes: raises
// the capacity to the step above total, as blob_resize does. False, with the
// blob unchanged, when the buffer cannot grow.
bool blob_grow_for(blob *buf, uint32_t total);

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
    if (total >= BLOB_MAX_SIZE)
        return nullptr;
    if (buf->capacity < (total | (kGrowStep - 1)) + 1 && !blob_grow_for(buf, total))
        return nullptr;
    unsigned char *root = field_bytes(buf->buf);
    unsigned char *field = root + off;
    store_be32(field, header);
    // Read after the header store: with a root image shorter than a header
    // the new field starts at offset 0, and the root then keeps its type.
    store_be32(root, (load_be32(root) & ~kLenMask) | total);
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

// Reserves a STRING field for n bytes of text and a NUL and returns its
// payload, or null. The word that ends the field is zeroed, which writes the
// NUL and the padding; the caller copies the n bytes over the payload's
// leading bytes.
inline unsigned char *reserve_text(blob *buf, size_t n)
{
    if (n >= BLOB_MAX_SIZE)
        return nullptr;
    const auto len = static_cast<uint32_t>(n) + 1;
    const uint32_t padded = pad_len(len + kHeaderSize);
    unsigned char *field = append_field(buf, header_word(BLOB_FIELD_STRING, len), padded);
    if (!field)
        return nullptr;
    store_be32(field + padded - 4, 0);
    return field + kHeaderSize;
}

// The field whose payload reserve_text returned.
inline blob_field *field_of_payload(unsigned char *payload)
{
    return payload ? field_at(payload - kHeaderSize) : nullptr;
}

// A STRING field holding the n bytes at text and a NUL (blob_put_string with
// the length known).
inline blob_field *append_text(blob *buf, const void *text, size_t n)
{
    unsigned char *data = reserve_text(buf, n);
    if (data)
        std::memcpy(data, text, n);
    return field_of_payload(data);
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
    if (total >= BLOB_MAX_SIZE || buf->capacity < (total | (kGrowStep - 1)) + 1)
        return append_small_slow(buf, header, padded, payload);
    unsigned char *field = root + off;
    store_be32(field, header);
    store_be32(root, (load_be32(root) & ~kLenMask) | total);
    write_small(field, padded, payload);
    return field_at(field);
}

// blob_put_int: the narrowest integer field. INT8, INT16 and INT32 all take 8
// bytes, the value shifted to the front of the payload word.
inline blob_field *append_int(blob *buf, int64_t v)
{
    const auto u = static_cast<uint64_t>(v);
    if (u + 0x80000000u >= 0x100000000u)
        return append_small(buf, header_word(BLOB_FIELD_INT64, 8), 12, u);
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
    return append_small(buf, header, 8, static_cast<uint32_t>(u) << shift);
}

// blob_put_real: FLOAT32 or FLOAT64, tested and packed on the double's bits.
inline blob_field *append_real(blob *buf, double v)
{
    const uint64_t u = bits_of_double(v);
    if (fits_f32_bits(u))
        return append_small(buf, header_word(BLOB_FIELD_FLOAT32, 4), 8, pack_f32_bits(u));
    return append_small(buf, header_word(BLOB_FIELD_FLOAT64, 8), 12, pack_f64_bits(u));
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
    store_be32(field, (load_be32(field) & ~kLenMask) | (len & kLenMask));
}

// Payload readers: read the payload without looking at the type code. Each
// stops on a null field ("attr").
int8_t blob_field_get_i8(const blob_field *attr);
int16_t blob_field_get_i16(const blob_field *attr);
int32_t blob_field_get_i32(const blob_field *attr);
int64_t blob_field_get_i64(const blob_field *attr);
float blob_field_get_f32(const blob_field *attr);
double blob_field_get_f64(const blob_field *attr);

// The FLOAT32 reader's rounding of an unpacked pattern to single precision:
// magnitudes beyond the single-precision range become infinities (a plain
// conversion would be undefined for them).
float to_single(double d);

}  // namespace vormak

#endif
