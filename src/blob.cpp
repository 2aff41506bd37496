#include "vormak/blob.h"

#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "blob_append.h"
#include "check.h"

namespace vormak {
namespace {

constexpr uint32_t kDefaultCapacity = 256;
// Smallest buffer blob_init hands out for a nonzero size: a root header plus
// the four bytes after it that blob_dump shows.
constexpr uint32_t kMinCapacity = 8;
// The largest capacity growth can ask for: the step above BLOB_MAX_SIZE - 1.
constexpr uint32_t kMaxCapacity = step_above(BLOB_MAX_SIZE - 1);

// Bytes the allocation behind p can really hold.
size_t usable_size(void *p, uint32_t capacity)
{
#if defined(__GLIBC__)
    (void)capacity;
    return malloc_usable_size(p);
#else
    (void)p;
    return capacity;
#endif
}

// Makes the allocation behind buf hold at least want bytes (at most most):
// it grows geometrically, by half its usable size up to most, so most steps
// of the capacity find the room already there and call no realloc. The
// capacity and the bytes stay; a failed realloc leaves record and buffer
// untouched.
bool hold(blob *buf, size_t want, size_t most)
{
    const size_t usable = usable_size(buf->buf, buf->capacity);
    if (usable >= want)
        return true;
    size_t target = usable + usable / 2;
    if (target > most)
        target = most;
    if (target < want)
        target = want;
    void *p = std::realloc(buf->buf, target);
    if (!p)
        return false;
    buf->buf = static_cast<blob_field *>(p);
    return true;
}

// Raises the capacity to want (a multiple of 256 above the root), zeroing
// from `from` up to it. The reported capacity follows the 256-byte steps
// exactly; the allocation behind it grows as hold grows it.
bool grow_zeroing(blob *buf, uint32_t want, uint32_t from)
{
    if (!hold(buf, want, kMaxCapacity))
        return false;
    raise_capacity(buf, want, from);
    return true;
}

// Raises the capacity to want, zeroing from the old end of the root up to it;
// an image whose root claims more than its buffer held is zeroed from the
// buffer's end.
bool grow(blob *buf, uint32_t want, uint32_t old)
{
    return grow_zeroing(buf, want, old < buf->capacity ? old : buf->capacity);
}

// Source bytes of an append that may lie inside the blob's own buffer (a
// payload of one of its fields, or the root itself), which the append may
// move: taken before the append, found again after it at the same offset.
class Source {
public:
    Source(const blob *buf, const void *p)
        : p_(static_cast<const unsigned char *>(p)),
          offset_(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(buf->buf)),
          inside_(p && reinterpret_cast<uintptr_t>(p) >= reinterpret_cast<uintptr_t>(buf->buf) &&
                  offset_ < buf->capacity)
    {
    }

    const unsigned char *after_append(blob *buf) const
    {
        return inside_ ? field_bytes(buf->buf) + offset_ : p_;
    }

private:
    const unsigned char *p_;
    uintptr_t offset_;
    bool inside_;
};

}  // namespace

bool blob_grow_for(blob *buf, uint32_t total)
{
    return grow(buf, step_above(total), pad_len_of(buf->buf));
}

size_t blob_room(const blob *buf)
{
    return usable_size(buf->buf, buf->capacity);
}

bool blob_reserve(blob *buf, size_t bytes)
{
    return bytes <= kMaxRoom && hold(buf, bytes, kMaxRoom);
}

bool blob_grow_written(blob *buf, uint32_t at, uint32_t total)
{
    const uint32_t want = step_above(total);
    // The bytes of a root that claims more than its buffer held, up to the
    // field, as grow zeroes them.
    if (at > buf->capacity && hold(buf, want, kMaxCapacity))
        std::memset(reinterpret_cast<unsigned char *>(buf->buf) + buf->capacity, 0,
                    at - buf->capacity);
    return grow_zeroing(buf, want, total);
}

blob_field *append_small_slow(blob *buf, uint32_t header, uint32_t padded, uint64_t payload)
{
    unsigned char *field = append_field(buf, header, padded);
    if (field)
        write_small(field, padded, payload);
    return field_at(field);
}

blob_field *blob_put(blob *buf, int type, const void *data, uint32_t len)
{
    const Source src(buf, data);
    blob_field *field = blob_new_attr(buf, type, len);
    if (!field || !data || len == 0)
        return field;
    std::memmove(field_bytes(field) + kHeaderSize, src.after_append(buf), len);
    return field;
}

}  // namespace vormak

using namespace vormak;

// ---- Buffer ---------------------------------------------------------------

void blob_init(blob *buf, const void *data, uint32_t size)
{
    VORMAK_CHECK(buf, "buf");
    buf->capacity = 0;
    buf->buf = nullptr;
    // Size 0 gives the default capacity; sizes 1 to 3 cannot hold a root
    // header and are raised to the smallest usable buffer. An image shorter
    // than a header (size 0 to 3) holds no blob, so it is not copied and the
    // blob starts empty.
    uint32_t capacity = size;
    if (size == 0)
        capacity = kDefaultCapacity;
    else if (size < kHeaderSize)
        capacity = kMinCapacity;
    buf->capacity = capacity;
    buf->buf = static_cast<blob_field *>(std::malloc(capacity));
    VORMAK_CHECK(buf->buf, "buf->buf");
    if (data && size >= kHeaderSize)
        std::memcpy(buf->buf, data, size);
    else
        blob_reset(buf);
}

void blob_reset(blob *buf)
{
    VORMAK_CHECK(buf, "buf");
    VORMAK_CHECK(buf->buf, "buf->buf");
    if (buf->capacity)
        std::memset(buf->buf, 0, buf->capacity);
    blob_field_init(buf->buf, BLOB_FIELD_ARRAY, 0);
}

void blob_free(blob *buf)
{
    if (!buf)
        return;
    std::free(buf->buf);
    buf->buf = nullptr;
    buf->capacity = 0;
}

bool blob_resize(blob *buf, uint32_t minlen)
{
    VORMAK_CHECK(minlen > 0 && minlen < BLOB_MAX_SIZE, "minlen > 0 && minlen < BLOB_MAX_SIZE");
    // The appends' steps, fixed on purpose (kGrowStep): the multiple of 256
    // strictly above minlen, so a minlen of 256 gives 512.
    const uint32_t want = step_above(minlen);
    const uint32_t old = pad_len_of(buf->buf);
    if (buf->capacity < want && !grow(buf, want, old))
        return false;
    blob_field_set_raw_len(buf->buf, minlen);
    blob_field_fill_pad(buf->buf);
    return true;
}

// ---- Writers --------------------------------------------------------------

blob_field *blob_put_string(blob *buf, const char *str)
{
    VORMAK_CHECK(str, "str");
    return append_text(buf, str, std::strlen(str));
}

blob_field *blob_put_binary(blob *buf, const void *data, uint32_t len)
{
    VORMAK_CHECK(data || len == 0, "data || len == 0");
    return blob_put(buf, BLOB_FIELD_BINARY, data, len);
}

blob_field *blob_put_bool(blob *buf, bool v)
{
    return append_int(buf, v ? 1 : 0);
}

blob_field *blob_put_int(blob *buf, int64_t v)
{
    return append_int(buf, v);
}

blob_field *blob_put_real(blob *buf, double v)
{
    return append_real(buf, v);
}

blob_field *blob_put_attr(blob *buf, const blob_field *attr)
{
    if (!attr)
        return nullptr;
    // The header is kept aside because the source may be the root itself,
    // whose length the append rewrites.
    const Source source(buf, attr);
    const uint32_t header = header_of(attr);
    const uint32_t len = pad_len(header & kLenMask);
    blob_field *field = blob_new_attr(buf, type_of(attr), (header & kLenMask) - kHeaderSize);
    if (!field)
        return nullptr;
    const unsigned char *src = source.after_append(buf);
    if (len > kHeaderSize)
        std::memmove(field_bytes(field) + kHeaderSize, src + kHeaderSize, len - kHeaderSize);
    store_be32(field, header);
    return field;
}

// ---- Containers -----------------------------------------------------------

namespace {

// Offset returned when a container cannot be appended: negative, so it
// designates no container and the close operations ignore it.
constexpr blob_offset kNoContainer = -1;

blob_offset open_container(blob *buf, int type)
{
    const blob_field *field = blob_new_attr(buf, type, 0);
    if (!field)
        return kNoContainer;
    return static_cast<blob_offset>(field_bytes(field) - field_bytes(buf->buf));
}

}  // namespace

blob_offset blob_open_array(blob *buf)
{
    return open_container(buf, BLOB_FIELD_ARRAY);
}

blob_offset blob_open_table(blob *buf)
{
    return open_container(buf, BLOB_FIELD_TABLE);
}

void blob_close_table(blob *buf, blob_offset off)
{
    close_container(buf, off);
}

void blob_close_array(blob *buf, blob_offset off)
{
    blob_close_table(buf, off);
}
