// The blob adapter of the JSON decoder: one writer per decoded value, each
// appending its field at the end of the root. The callbacks (Object_*) are
// the JsonDecoder table of the callback run, which json_to_blob.cpp takes
// only when rounding is not to nearest; the Run writers at the end of this
// file are what its BlobSink calls in every other run, appending the same
// fields.
#ifndef VORMAK_SRC_JSON_TO_BLOB_SINK_H
#define VORMAK_SRC_JSON_TO_BLOB_SINK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blob_append.h"
#include "byte_order.h"
#include "profile.h"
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

// The decoder's userData: the blob the writers append to, how the run is to
// behave, and what it leaves of an append that was refused.
struct Target {
    blob *b;
    bool quiet;                 // write nothing on standard output
    const char *const *cursor;  // the decoder's cursor while the run lasts
    // The first refused append: where the decoder stood (the '[' or '{' of a
    // container, the byte after a scalar), whether it was a container's
    // header, and whether it would have made the root reach BLOB_MAX_SIZE
    // (else the buffer could not grow).
    const char *refused_at;
    bool refused_container;
    bool past_limit;
};

inline Target *target_of(void *userData)
{
    return static_cast<Target *>(userData);
}

inline blob *blob_of(void *userData)
{
    return target_of(userData)->b;
}

// Notes a refused append of a field of `padded` bytes (an exceeding text's
// full size included), unless one was noted before. The blob is as it was
// before the append, so the root's padded length is where the field would
// have started.
__attribute__((cold, noinline)) inline void note_refusal(void *userData, uint64_t padded)
{
    Target *t = target_of(userData);
    if (t->refused_at)
        return;
    t->refused_at = *t->cursor;
    t->refused_container = padded == vormak::kHeaderSize;
    t->past_limit = vormak::pad_len_of(t->b->buf) + padded >= BLOB_MAX_SIZE;
}

// The size of the STRING field of n bytes, as a 64-bit count that no n
// overflows.
inline uint64_t text_extent(size_t n)
{
    return (uint64_t{n} + 1 + vormak::kHeaderSize + 3) & ~uint64_t{3};
}

inline JsonHandle scalar_handle(blob_field *f)
{
    return f;
}

// An appended field's handle, the refusal noted when there is none.
inline JsonHandle appended(void *userData, blob_field *f, uint64_t padded)
{
    if (!f)
        note_refusal(userData, padded);
    return scalar_handle(f);
}

inline JsonHandle open_container(void *userData, int type)
{
    blob *b = blob_of(userData);
    // Same append as blob_open_array/blob_open_table, but through the
    // reserving writer, which says plainly whether the container was appended.
    blob_field *f = vormak::append_small(b, vormak::header_word(type, 0), vormak::kHeaderSize, 0);
    if (!f) {
        note_refusal(userData, vormak::kHeaderSize);
        return nullptr;
    }
    auto off =
        static_cast<uintptr_t>(reinterpret_cast<char *>(f) - reinterpret_cast<char *>(b->buf));
    return reinterpret_cast<JsonHandle>(off | kContainerBit);
}

// Bytes before the first NUL among the n at p.
inline size_t text_length(const char *p, size_t n)
{
    const void *nul = std::memchr(p, '\0', n);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - p) : n;
}

// Whether any byte of w is zero.
inline bool has_zero_byte(uint64_t w)
{
    return vormak::has_byte_below(w, 1) != 0;
}

// The STRING field of the n bytes at p, none of them NUL, by the full rule:
// any length, growth included. Kept out of line so that the short path saves
// no registers.
inline __attribute__((noinline)) blob_field *put_text(blob *b, const char *p, size_t n)
{
    return vormak::append_text(b, p, n);
}

// Stores the n bytes held in two overlapping words, head from p[0], tail
// ending at p[n], into the payload of the field at p.
template <typename Word>
inline void store_pair(unsigned char *p, size_t n, Word head, Word tail)
{
    std::memcpy(p + 4, &head, sizeof head);
    std::memcpy(p + 4 + n - sizeof tail, &tail, sizeof tail);
}

// Longest text written from registers.
constexpr size_t kShortText = 16;

// Writes the payload of the STRING field at field, of `padded` bytes, for
// the n bytes at p, 1 to kShortText of them: the bytes are read into
// registers as two overlapping words (or three single bytes), tested for a
// zero byte and stored from there, the NUL and the padding with them. False,
// having stored nothing, when one of them is zero.
inline bool store_short_text(unsigned char *field, uint32_t padded, const char *p, size_t n)
{
    if (n >= 8) {
        const auto head = load_host<uint64_t>(p), tail = load_host<uint64_t>(p + n - 8);
        if (has_zero_byte(head) || has_zero_byte(tail))
            return false;
        vormak::store_be32(field + padded - 4, 0);
        store_pair(field, n, head, tail);
    } else if (n >= 4) {
        const auto head = load_host<uint32_t>(p), tail = load_host<uint32_t>(p + n - 4);
        if (has_zero_byte((uint64_t{head} << 32) | tail))
            return false;
        vormak::store_be32(field + padded - 4, 0);
        store_pair(field, n, head, tail);
    } else {
        // One to three bytes: the first, the middle and the last cover them.
        const char first = p[0], mid = p[n / 2], last = p[n - 1];
        if (!first || !mid || !last)
            return false;
        vormak::store_be32(field + 4, 0);
        field[4] = static_cast<unsigned char>(first);
        field[4 + n / 2] = static_cast<unsigned char>(mid);
        field[4 + n - 1] = static_cast<unsigned char>(last);
    }
    return true;
}

// The STRING field of n bytes at p, 1 to kShortText of them, written in one
// pass (store_short_text) when none of them is NUL and the field fits the
// buffer as it is. Null, having changed nothing, otherwise; put_text then
// does the whole work.
inline blob_field *short_text(blob *b, const char *p, size_t n)
{
    unsigned char *root = vormak::field_bytes(b->buf);
    const uint32_t off = vormak::pad_len_of(b->buf);
    const uint32_t padded = vormak::text_field_size(n);
    const uint32_t total = off + padded;
    if (!vormak::fits_in_place(b, total))
        return nullptr;
    unsigned char *field = root + off;
    if (!store_short_text(field, padded, p, n))
        return nullptr;
    vormak::store_be32(field, vormak::text_header(n));
    vormak::store_raw_len(root, total);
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
        if (blob_field *f = short_text(b, start, n))
            return scalar_handle(f);
    }
    const size_t len = text_length(start, n);
    return appended(userData, put_text(b, start, len), text_extent(len));
}

// Keys and items are already in place: the key's field was appended just
// before the value's, each item inside its container's span.
inline int Object_objectAddKey(void *, JsonHandle, JsonHandle, JsonHandle)
{
    return 0;
}
inline int Object_arrayAddItem(void *, JsonHandle, JsonHandle)
{
    return 0;
}

// A fixed-size field (append_small).
inline JsonHandle small_handle(void *userData, vormak::SmallField f)
{
    return appended(userData, vormak::append_small(blob_of(userData), f), f.padded);
}

inline JsonHandle Object_newNull(void *userData)
{
    return small_handle(userData, vormak::int_field(0));
}

inline JsonHandle Object_newTrue(void *userData)
{
    return small_handle(userData, vormak::int_field(1));
}

inline JsonHandle Object_newFalse(void *userData)
{
    return Object_newNull(userData);
}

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
    return small_handle(userData, vormak::int_field(value));
}

inline JsonHandle Object_newLong(void *userData, int64_t value)
{
    return small_handle(userData, vormak::int_field(value));
}

// Integers of 2^63 and above keep their 64 bits, read as a signed value.
inline JsonHandle Object_newUnsignedLong(void *userData, uint64_t value)
{
    return small_handle(userData, vormak::int_field(static_cast<int64_t>(value)));
}

inline JsonHandle Object_newDouble(void *userData, double value)
{
    return small_handle(userData, vormak::real_field(value));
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

// ---- The blob run's writers -------------------------------------------------
//
// The blob run (BlobSink, json_to_blob.cpp) writes the same fields as the
// writers above, in the same order, but keeps the end of the root and the
// bound of appends that need no growth in its Run instead of reading them
// back from the root header and the record for every value. The root header
// gets its length (sync) before anything else reads it: growth and the end of
// the run (a container's close takes the run's end, see release); appends
// that do not fit go through the writers above, so growth, the size limit
// and failures are theirs.

// A blob run: the decoder's state first, so that the state pointer the
// decoder passes to its sink is the run's.
//
// Strings are decoded ahead of the end of the root, in bytes that are not yet
// the blob's: those after the capacity, and those up to it once they are
// found to be zero (free space is zero unless a shortening blob_resize or an
// image left old bytes there, which must stay as they are). Every byte
// written there and not taken into a field is zeroed again. zeroTo tells how
// far the free space has been found zero; growth zeroes all of it.
struct Run {
    JsonDecodeState state;
    blob *b;
    unsigned char *root;      // the root's bytes: b->buf as of the last refresh
    unsigned char *roomEnd;   // the end of the room (blob_room) after the root's bytes
    uint32_t end;             // where the next field starts: the root's padded length
    uint32_t synced;          // end as the root header last had it
    uint32_t limit;           // append_limit(b): fields ending below it fit in place
    uint32_t capacity;        // b->capacity as of the last refresh
    uint32_t zeroTo;          // the free space is zero from the end up to here
    unsigned char *writable;  // writable_end as of the last change of the above
    bool oldBytes;            // the free space holds old bytes: strings take the scratch path
};

inline Run *run_of(JsonDecodeState *s)
{
    return reinterpret_cast<Run *>(s);
}

// Where the writes ahead of a string may go up to: the room, or the part of
// the free space found zero so far. Kept in the run by every change of the
// root, its room, its capacity or zeroTo (note_writable), for the strings,
// which read it for every one.
inline void note_writable(Run *r)
{
    r->writable = r->zeroTo >= r->capacity ? r->roomEnd : r->root + r->zeroTo;
}

inline unsigned char *writable_end(const Run *r)
{
    return r->writable;
}

// Takes the buffer's place and room from the blob after it may have moved.
inline void rebase(Run *r)
{
    r->root = vormak::field_bytes(r->b->buf);
    r->roomEnd = r->root + vormak::blob_room(r->b);
    note_writable(r);
}

// Takes the root's end and the bound of in-place appends from the blob; after
// growth, which zeroes the free space, all of it is known zero. The room is
// asked for again when the buffer moved, and in the fast profile after any
// growth, which may have added room in place that the next steps grow in
// (grow_in_room); growth in place only adds room, so a room kept is never
// past the real one.
inline void refresh(Run *r)
{
    const bool grown = r->b->capacity != r->capacity;
    if (r->root != vormak::field_bytes(r->b->buf) || (!vormak::kSmallProfile && grown))
        rebase(r);
    r->end = vormak::pad_len_of(r->b->buf);
    r->synced = r->end;
    r->limit = vormak::append_limit(r->b);
    if (grown) {
        r->capacity = r->b->capacity;
        r->zeroTo = r->capacity;
        r->oldBytes = false;
        note_writable(r);
    }
}

// A run over blob b, as its state starts: nothing of the free space is known
// zero yet.
inline void start_run(Run *r, const JsonDecodeState &state, blob *b)
{
    r->state = state;
    r->b = b;
    r->capacity = b->capacity;
    r->zeroTo = 0;
    rebase(r);
    refresh(r);
    r->zeroTo = r->end;
    r->oldBytes = false;
    note_writable(r);
}

// Gives the root header the length of the fields appended since the last
// sync, as each append of the writers above sets it.
inline void sync(Run *r)
{
    if (r->end == r->synced)
        return;
    vormak::store_raw_len(r->root, r->end);
    r->synced = r->end;
}

// Whether a field of `padded` bytes fits in place at the end of the root.
inline bool fits(const Run *r, uint32_t padded)
{
    return r->end + padded < r->limit;
}

// The field of `padded` bytes at the end of the root, which fits: the end
// moves over it.
inline unsigned char *take(Run *r, uint32_t padded)
{
    unsigned char *field = r->root + r->end;
    r->end += padded;
    return field;
}

// The growth of an append that ends at total, when the room known since the
// last rebase holds the step above it: the allocation would not be asked to
// grow, so the growth is done here as the blob does it then
// (raise_capacity), zeroing from `from` (the root's end; after a string's
// field), without asking the allocator for its size. False, with nothing
// changed, otherwise (past the size limit, a root image claiming more than
// its buffer, no room): the growth path then does all of it. The fast
// profile's: the small one takes the growth path every time.
__attribute__((noinline)) inline bool grow_in_room(Run *r, uint32_t from, uint32_t total)
{
    const uint32_t want = vormak::step_above(total);
    if (total >= BLOB_MAX_SIZE || r->end > r->capacity ||
        want > static_cast<size_t>(r->roomEnd - r->root))
        return false;
    vormak::raise_capacity(r->b, want, from);
    r->capacity = want;
    r->limit = vormak::append_limit(r->b);
    r->zeroTo = want;
    r->oldBytes = false;
    note_writable(r);
    return true;
}

// The fixed-size field f at the end of the root, where it fits.
inline blob_field *put_small(Run *r, vormak::SmallField f)
{
    unsigned char *field = take(r, f.padded);
    vormak::store_be32(field, f.header);
    vormak::write_small(field, f.padded, f.payload);
    return vormak::field_at(field);
}

// An append that does not fit in place: through the writers' growth path
// (the blob's own test would find that it does not fit either).
__attribute__((noinline)) inline blob_field *append_small_growing(Run *r, vormak::SmallField f)
{
    if (!vormak::kSmallProfile && grow_in_room(r, r->end, r->end + f.padded))
        return put_small(r, f);
    sync(r);
    blob_field *field = vormak::append_small_slow(r->b, f.header, f.padded, f.payload);
    if (!field)
        note_refusal(r->state.userData, f.padded);
    refresh(r);
    return field;
}

inline blob_field *append_small(Run *r, vormak::SmallField f)
{
    if (!fits(r, f.padded))
        return append_small_growing(r, f);
    return put_small(r, f);
}

// open_container's handle: the container's header is the last field, so its
// offset is the end less a header, whichever path appended it.
inline JsonHandle new_container(Run *r, int type)
{
    if (!append_small(r, {vormak::header_word(type, 0), vormak::kHeaderSize, 0}))
        return nullptr;
    const auto off = static_cast<uintptr_t>(r->end - vormak::kHeaderSize);
    return reinterpret_cast<JsonHandle>(off | kContainerBit);
}

// Object_releaseObject, over the root's end as the run has it (the root
// header, which it would read, need not be synced first). A container
// handle is one this run made: its header lies inside the root and the
// buffer (it was appended there, and the root and the capacity only grow
// while the run lasts), so the tests that close_container makes of an
// offset from elsewhere always pass, and the close is the raw length from
// the header to the end.
inline void release(Run *r, JsonHandle handle)
{
    const auto h = reinterpret_cast<uintptr_t>(handle);
    if (!(h & kContainerBit))
        return;
    const auto off = static_cast<uint32_t>(h & ~kContainerBit);
    vormak::store_raw_len(r->root + off, r->end - off);
}

}  // namespace blob_sink
}  // namespace vormak

#endif
