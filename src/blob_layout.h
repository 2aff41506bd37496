// How a blob field is laid out, read side: the header word and its bits,
// header access without the exported null checks, the walk over a
// container's children, and the payload readers. Shared by the blob modules
// and the JSON conversions; the appends that write fields are in
// blob_append.h.
#ifndef VORMAK_SRC_BLOB_LAYOUT_H
#define VORMAK_SRC_BLOB_LAYOUT_H

#include <cstdint>

#include "byte_order.h"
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

// The fields of a header word.
inline int type_of_header(uint32_t h)
{
    return static_cast<int>((h & kTypeMask) >> kTypeShift);
}
inline uint32_t raw_len_of_header(uint32_t h)
{
    return h & kLenMask;
}

// ARRAY and TABLE hold fields; every other type holds bytes.
inline bool is_container_type(int type)
{
    return type == BLOB_FIELD_ARRAY || type == BLOB_FIELD_TABLE;
}

// INT8 to INT64.
inline bool is_integer_type(int type)
{
    return type >= BLOB_FIELD_INT8 && type <= BLOB_FIELD_INT64;
}

// Payload width of the fixed-size types (the integers and reals), by type
// code up to TABLE; -1 for the others.
inline constexpr int kFixedWidth[] = {-1, -1, -1, 1, 2, 4, 8, 4, 8, -1, -1};

// Unchecked header accessors for a non-null field.
inline uint32_t header_of(const blob_field *f)
{
    return load_be32(f);
}
inline int type_of(const blob_field *f)
{
    return type_of_header(header_of(f));
}
inline uint32_t raw_len_of(const blob_field *f)
{
    return raw_len_of_header(header_of(f));
}
inline uint32_t pad_len(uint32_t raw)
{
    return (raw + 3u) & ~3u;
}
inline uint32_t pad_len_of(const blob_field *f)
{
    return pad_len(raw_len_of(f));
}
inline const unsigned char *payload_of(const blob_field *f)
{
    return field_bytes(f) + kHeaderSize;
}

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

// The header word blob_field_init writes.
constexpr uint32_t header_word(int type, uint32_t len)
{
    return ((static_cast<uint32_t>(type) << kTypeShift) & kTypeMask) |
           ((len + kHeaderSize) & kLenMask);
}

// Gives the header at field the raw length len, below 2^24, keeping the
// header's other bits.
inline void store_raw_len(void *field, uint32_t len)
{
    store_be32(field, (load_be32(field) & ~kLenMask) | len);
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
