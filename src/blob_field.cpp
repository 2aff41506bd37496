#include "vormak/blob_field.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "blob_layout.h"
#include "check.h"
#include "number_parse.h"
#include "vormak/ieee754.h"

namespace vormak {

void blob_field_init(blob_field *attr, int type, uint32_t len)
{
    VORMAK_CHECK(attr, "attr");
    store_be32(attr, header_word(type, len));
}

}  // namespace vormak

using namespace vormak;

// ---- Header and payload ---------------------------------------------------

int blob_field_type(const blob_field *f)
{
    return f ? type_of(f) : BLOB_FIELD_INVALID;
}

uint32_t blob_field_raw_len(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return raw_len_of(attr);
}

int blob_field_data_len(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return static_cast<int>(raw_len_of(attr)) - static_cast<int>(kHeaderSize);
}

uint32_t blob_field_raw_pad_len(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return pad_len_of(attr);
}

void blob_field_set_raw_len(blob_field *f, uint32_t len)
{
    if (!f)
        return;
    if (len < kHeaderSize)
        len = kHeaderSize;
    store_raw_len(f, len & kLenMask);
}

void blob_field_fill_pad(blob_field *f)
{
    if (!f)
        return;
    const uint32_t raw = raw_len_of(f);
    std::memset(field_bytes(f) + raw, 0, pad_len(raw) - raw);
}

void *blob_field_data(const blob_field *f)
{
    return f ? const_cast<unsigned char *>(payload_of(f)) : nullptr;
}

const char *blob_field_get_string(const blob_field *f)
{
    return f ? reinterpret_cast<const char *>(payload_of(f)) : nullptr;
}

bool blob_field_equal(const blob_field *a, const blob_field *b)
{
    if (!a || !b)
        return a == b;
    const uint32_t len = pad_len_of(a);
    return len == pad_len_of(b) && std::memcmp(a, b, len) == 0;
}

// ---- Navigation -----------------------------------------------------------

blob_field *blob_field_first_child(const blob_field *f)
{
    return f ? first_child_of(f) : nullptr;
}

blob_field *blob_field_next_child(const blob_field *container, const blob_field *child)
{
    if (!child)
        return nullptr;
    // A null container stops here, through its padded length ("attr").
    return next_child_within(container, blob_field_raw_pad_len(container), child);
}

// ---- Payload readers ------------------------------------------------------

namespace vormak {

int8_t blob_field_get_i8(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return static_cast<int8_t>(payload_of(attr)[0]);
}

int16_t blob_field_get_i16(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return static_cast<int16_t>(load_be16(payload_of(attr)));
}

int32_t blob_field_get_i32(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return static_cast<int32_t>(load_be32(payload_of(attr)));
}

int64_t blob_field_get_i64(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return static_cast<int64_t>(load_be64(payload_of(attr)));
}

float to_single(double d)
{
    // Every magnitude above the largest single lies beyond the rounding
    // midpoint towards 2^128 for the patterns unpack754 produces; IEEE
    // rounding takes all of them to an infinity.
    if (std::fabs(d) > 0x1.fffffep127)
        return std::signbit(d) ? -HUGE_VALF : HUGE_VALF;
    return static_cast<float>(d);
}

float blob_field_get_f32(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return to_single(unpack754(load_be32(payload_of(attr)), 32, 8));
}

double blob_field_get_f64(const blob_field *attr)
{
    VORMAK_CHECK(attr, "attr");
    return unpack754(load_be64(payload_of(attr)), 64, 11);
}

}  // namespace vormak

// ---- Typed readers --------------------------------------------------------

namespace {

// Truncation toward zero with a defined result everywhere: NaN gives 0,
// magnitudes beyond the 64-bit range saturate at INT64_MIN / INT64_MAX.
int64_t truncate_to_int(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 0x1p63)
        return INT64_MAX;
    if (d < -0x1p63)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

}  // namespace

int64_t blob_field_get_int(const blob_field *self)
{
    VORMAK_CHECK(self, "self");
    switch (type_of(self)) {
    case BLOB_FIELD_STRING: return vormak::text_to_int(blob_field_get_string(self));
    case BLOB_FIELD_INT8: return blob_field_get_i8(self);
    case BLOB_FIELD_INT16: return blob_field_get_i16(self);
    case BLOB_FIELD_INT32: return blob_field_get_i32(self);
    case BLOB_FIELD_INT64: return blob_field_get_i64(self);
    case BLOB_FIELD_FLOAT32: return truncate_to_int(blob_field_get_f32(self));
    case BLOB_FIELD_FLOAT64: return truncate_to_int(blob_field_get_f64(self));
    default: return 0;
    }
}

double blob_field_get_real(const blob_field *self)
{
    VORMAK_CHECK(self, "self");
    switch (type_of(self)) {
    case BLOB_FIELD_STRING: return vormak::text_to_real(blob_field_get_string(self));
    case BLOB_FIELD_INT8: return blob_field_get_i8(self);
    case BLOB_FIELD_INT16: return blob_field_get_i16(self);
    case BLOB_FIELD_INT32: return blob_field_get_i32(self);
    case BLOB_FIELD_INT64: return static_cast<double>(blob_field_get_i64(self));
    case BLOB_FIELD_FLOAT32: return blob_field_get_f32(self);
    case BLOB_FIELD_FLOAT64: return blob_field_get_f64(self);
    default: return 0.0;
    }
}

bool blob_field_get_bool(const blob_field *self)
{
    VORMAK_CHECK(self, "self");
    return blob_field_get_int(self) != 0;
}

// ---- Images from outside --------------------------------------------------

namespace {

bool scalar_ok(const unsigned char *field, int type, uint32_t raw)
{
    if (kFixedWidth[type] >= 0)
        return raw == kHeaderSize + static_cast<uint32_t>(kFixedWidth[type]);
    if (type == BLOB_FIELD_STRING)
        return raw > kHeaderSize && field[raw - 1] == '\0';
    return true;  // BINARY: any payload
}

}  // namespace

// One pass over the image in address order (which is the depth-first order
// of the tree), with the ends of the open containers on a bounded stack.
// The checked field may hold kMaxNesting container levels below itself, so a
// root holding JSON nested as deep as the decoder allows passes.
constexpr int kMaxCheckedLevels = kMaxNesting + 1;

bool blob_field_check(const blob_field *field, uint32_t size)
{
    if (!field || size < kHeaderSize)
        return false;
    const unsigned char *base = field_bytes(field);
    uint32_t ends[kMaxCheckedLevels];
    int depth = 0;
    uint32_t off = 0;
    for (;;) {
        const uint32_t limit = depth ? ends[depth - 1] : size;
        if (limit - off < kHeaderSize)
            return false;
        const blob_field *f = field_at(base + off);
        const uint32_t raw = raw_len_of(f);
        const int type = type_of(f);
        if (raw < kHeaderSize || pad_len(raw) > limit - off)
            return false;
        if (type < BLOB_FIELD_BINARY || type > BLOB_FIELD_TABLE)
            return false;
        if (is_container_type(type)) {
            // Children tile the payload only when the length is a whole
            // number of words.
            if (raw % 4 != 0 || depth == kMaxCheckedLevels)
                return false;
            ends[depth++] = off + raw;
            off += kHeaderSize;
        } else {
            if (!scalar_ok(base + off, type, raw))
                return false;
            off += pad_len(raw);
        }
        while (depth > 0 && off == ends[depth - 1])
            --depth;
        if (depth == 0)
            return true;
    }
}
