// The blob adapter of the JSON decoder: one writer per decoded value, each
// appending its field at the end of the root (json_to_blob.cpp hands them to
// the decoder as callbacks; the decoder's blob run calls them directly, so
// they inline into its loops).
#ifndef VORMAK_SRC_JSON_TO_BLOB_SINK_H
#define VORMAK_SRC_JSON_TO_BLOB_SINK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blob_append.h"
#include "text_toolkit.h"
#include "vormak/blob.h"
#include "vormak/json_decode.h"

namespace vormak {
namespace blob_sink {

// Handles.
//
// A scalar's handle is the address of the field its callback appended. Field
// addresses are 4-byte aligned (the buffer comes from malloc and every field
// starts at a multiple of four bytes), so their low bit is always clear.
//
// A container's handle is its blob_offset with the low bit set. Offsets are
// what survive growth of the buffer; the set bit makes a container handle
// impossible to confuse with a field address, and since a container offset is
// never below 4 the handle is never null. Only Object_newObject and
// Object_newArray of the current run make such handles, so only a container
// opened in this run is ever closed; null and scalar handles close nothing.
constexpr uintptr_t kContainerBit = 1;

inline blob *blob_of(void *userData) { return static_cast<blob *>(userData); }

inline JsonHandle scalar_handle(blob_field *f) { return f; }

inline JsonHandle open_container(void *userData, int type)
{
    blob *b = blob_of(userData);
    // Same append as blob_open_array/blob_open_table, but through the
    // reserving writer, which says plainly whether the container was appended.
    blob_field *f = vormak::append_small(b, vormak::header_word(type, 0), vormak::kHeaderSize, 0);
    if (!f)
        return nullptr;
    auto off = static_cast<uintptr_t>(reinterpret_cast<char *>(f) -
                                      reinterpret_cast<char *>(b->buf));
    return reinterpret_cast<JsonHandle>(off | kContainerBit);
}

// Bytes before the first NUL among the n at p.
inline size_t text_length(const char *p, size_t n)
{
    const void *nul = std::memchr(p, '\0', n);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - p) : n;
}

// Whether any byte of w is zero.
inline bool has_zero_byte(uint64_t w) { return vormak::has_byte_below(w, 1) != 0; }

inline uint64_t load64(const char *p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline uint32_t load32(const char *p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Sixteen bytes moved as one value (a vector register where there is one).
struct Bytes16 {
    uint64_t word[2];
};

inline Bytes16 load128(const char *p)
{
    Bytes16 w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The STRING field of the n bytes at p, none of them NUL, by the full rule:
// any length, growth included. Kept out of line so that the short path saves
// no registers.
inline __attribute__((noinline)) blob_field *put_text(blob *b, const char *p, size_t n)
{
    return vormak::append_text(b, p, n);
}

// Stores the n bytes held in two overlapping words, head from p[0], tail
// ending at p[n], as short_text read them.
template <typename Word>
inline void store_pair(unsigned char *p, size_t n, Word head, Word tail)
{
    std::memcpy(p + 4, &head, sizeof head);
    std::memcpy(p + 4 + n - sizeof tail, &tail, sizeof tail);
}

// Longest text short_text takes: 16 bytes when they are to be tested for a
// NUL, 32 when none of them is one.
constexpr size_t kShortText = 16;
constexpr size_t kShortPlainText = 32;

// The STRING field of n bytes at p, 1 to kShortText of them (kShortPlainText
// without kTestNul), written in one pass when the field fits the buffer as
// it is: the bytes are read into registers as two overlapping words (or
// three single bytes) and stored from there into the field. With kTestNul
// they are tested for a zero byte first, and any NUL among them gives null
// too. Null, having changed nothing, otherwise; put_text then does the whole
// work.
template <bool kTestNul>
inline blob_field *short_text(blob *b, const char *p, size_t n)
{
    unsigned char *root = vormak::field_bytes(b->buf);
    const uint32_t off = vormak::pad_len_of(b->buf);
    const auto len = static_cast<uint32_t>(n) + 1;
    const uint32_t padded = vormak::pad_len(len + vormak::kHeaderSize);
    const uint32_t total = off + padded;
    if (total >= BLOB_MAX_SIZE || b->capacity < (total | (vormak::kGrowStep - 1)) + 1)
        return nullptr;
    unsigned char *field = root + off;
    if (!kTestNul && n > 16) {
        const Bytes16 head = load128(p), tail = load128(p + n - 16);
        vormak::store_be32(field + padded - 4, 0);
        store_pair(field, n, head, tail);
    } else if (n >= 8) {
        const uint64_t head = load64(p), tail = load64(p + n - 8);
        if (kTestNul && (has_zero_byte(head) || has_zero_byte(tail)))
            return nullptr;
        vormak::store_be32(field + padded - 4, 0);
        store_pair(field, n, head, tail);
    } else if (n >= 4) {
        const uint32_t head = load32(p), tail = load32(p + n - 4);
        if (kTestNul && has_zero_byte((uint64_t{head} << 32) | tail))
            return nullptr;
        vormak::store_be32(field + padded - 4, 0);
        store_pair(field, n, head, tail);
    } else {
        // One to three bytes: the first, the middle and the last cover them.
        const char first = p[0], mid = p[n / 2], last = p[n - 1];
        if (kTestNul && (!first || !mid || !last))
            return nullptr;
        vormak::store_be32(field + 4, 0);
        field[4] = static_cast<unsigned char>(first);
        field[4 + n / 2] = static_cast<unsigned char>(mid);
        field[4 + n - 1] = static_cast<unsigned char>(last);
    }
    vormak::store_be32(field, vormak::header_word(BLOB_FIELD_STRING, len));
    vormak::store_be32(root, (vormak::load_be32(root) & ~vormak::kLenMask) | total);
    return vormak::field_at(field);
}

// The decoded bytes in [start, end) up to the first NUL among them, stored
// with a terminating NUL. The field is written straight from the decoder's
// bytes: the result is the field a temporary NUL-terminated copy handed to
// blob_put_string would give, without the extra allocation per string. A
// text too long for any blob is refused by the append.
inline JsonHandle Object_newString(void *userData, char *start, char *end)
{
    blob *b = blob_of(userData);
    const auto n = static_cast<size_t>(end - start);
    if (n - 1 < kShortText) {
        if (blob_field *f = short_text<true>(b, start, n))
            return scalar_handle(f);
    }
    return scalar_handle(put_text(b, start, text_length(start, n)));
}

// Object_newString for the decoder's blob run, which knows where the first
// NUL is: the n bytes at start hold none, so they are not searched again.
inline JsonHandle new_text(void *userData, const char *start, size_t n)
{
    blob *b = blob_of(userData);
    if (n - 1 < kShortPlainText) {
        if (blob_field *f = short_text<false>(b, start, n))
            return scalar_handle(f);
    }
    return scalar_handle(put_text(b, start, n));
}

// Keys and items are already in place: the key's field was appended just
// before the value's, each item inside its container's span.
inline int Object_objectAddKey(void *, JsonHandle, JsonHandle, JsonHandle) { return 0; }
inline int Object_arrayAddItem(void *, JsonHandle, JsonHandle) { return 0; }

inline JsonHandle Object_newNull(void *userData)
{
    return scalar_handle(vormak::append_int(blob_of(userData), 0));
}

inline JsonHandle Object_newTrue(void *userData)
{
    return scalar_handle(vormak::append_int(blob_of(userData), 1));
}

inline JsonHandle Object_newFalse(void *userData) { return Object_newNull(userData); }

inline JsonHandle Object_newObject(void *userData)
{
    return open_container(userData, BLOB_FIELD_TABLE);
}

inline JsonHandle Object_newArray(void *userData)
{
    return open_container(userData, BLOB_FIELD_ARRAY);
}

inline JsonHandle Object_newInteger(void *userData, int32_t value)
{
    return scalar_handle(vormak::append_int(blob_of(userData), value));
}

inline JsonHandle Object_newLong(void *userData, int64_t value)
{
    return scalar_handle(vormak::append_int(blob_of(userData), value));
}

// Integers of 2^63 and above keep their 64 bits, read as a signed value.
inline JsonHandle Object_newUnsignedLong(void *userData, uint64_t value)
{
    return scalar_handle(vormak::append_int(blob_of(userData), static_cast<int64_t>(value)));
}

inline JsonHandle Object_newDouble(void *userData, double value)
{
    return scalar_handle(vormak::append_real(blob_of(userData), value));
}

// Closes a container over everything appended since it was opened. The
// decoder also hands over scalars and the null handle when it gives a value
// up; those change nothing.
inline void Object_releaseObject(void *userData, JsonHandle handle)
{
    auto h = reinterpret_cast<uintptr_t>(handle);
    if (!(h & kContainerBit))
        return;
    vormak::close_container(blob_of(userData), static_cast<blob_offset>(h & ~kContainerBit));
}

}  // namespace blob_sink
}  // namespace vormak

#endif
