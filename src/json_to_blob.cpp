// JSON text to blob fields, and the entry points on a text in memory (the
// file entry points are in json_file_to_blob.cpp).
//
// No tree is built in between: the decoder reports values in text order and
// every writer appends at the end of the root, so fields come out in document
// order, each container's children between its open and its close. The run
// is the decoder's grammar over BlobSink, which appends each field directly
// and decodes strings straight into the blob; only when rounding is not to
// nearest does the text go through JSON_DecodeObject with the adapter's
// callbacks (json_to_blob_sink.h), which append the same fields.
#include "vormak/blob_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blob_append.h"
#include "check.h"
#include "json_decode_grammar.h"
#include "json_decode_internal.h"
#include "json_messages.h"
#include "json_to_blob_internal.h"
#include "json_to_blob_sink.h"
#include "text_place.h"
#include "vormak/blob.h"
#include "vormak/json_decode.h"

namespace {

using namespace vormak::blob_sink;

// blob_json_error's own messages (json_messages.h): callers match them.
using vormak::blob_json_messages::kAppendFailed;
using vormak::blob_json_messages::kSizeLimit;
static_assert(BLOB_MAX_SIZE == 10000000, "kSizeLimit names the limit");

using namespace vormak::json_grammar;

// ---- The blob run ----------------------------------------------------------

// The bytes from p up to where the writes ahead of the string of w may have
// reached (see decode_string_run: never past out + 16, nor past the writable
// end) are zeroed again: they were zero before, or are not yet the blob's.
void clear_ahead(Run *r, unsigned char *p, const StringWork &w)
{
    unsigned char *const limit = writable_end(r);
    unsigned char *const reach = w.out + 16 < limit ? w.out + 16 : limit;
    if (p < reach)
        std::memset(p, 0, static_cast<size_t>(reach - p));
}

// Whether the n bytes at p are all zero: the first is, and each equals the
// one before it (the C library's compare is the fastest scan at hand).
bool all_zero(const unsigned char *p, size_t n)
{
    return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}

// Bytes of free space looked at in one step, at least.
constexpr size_t kZeroStep = 16384;

// More room for the string of w, which stopped where its writable bytes
// ended: more of the free space found zero, or the allocation grown as the
// blob's growth grows it (the capacity stays). False when there is none:
// old bytes found (oldBytes set), no memory, or past any blob's size.
bool more_room(Run *r, StringWork *w)
{
    const auto out = static_cast<size_t>(w->out - r->root);
    if (r->zeroTo < r->capacity) {
        const size_t from = r->zeroTo > r->end ? r->zeroTo : r->end;
        size_t to = out + 64 > from + kZeroStep ? out + 64 : from + kZeroStep;
        if (to > r->capacity)
            to = r->capacity;
        if (from < to && !all_zero(r->root + from, to - from)) {
            r->oldBytes = true;
            return false;
        }
        r->zeroTo = static_cast<uint32_t>(to);
        note_writable(r);
        return true;
    }
    const auto nul = static_cast<size_t>(w->nul - r->root);
    if (!vormak::blob_reserve(r->b, out + 64))
        return false;
    rebase(r);
    w->out = r->root + out;
    w->nul = w->nul ? r->root + nul : nullptr;
    return true;
}

// The rest of a string whose field cannot be appended (no memory, or past
// the size limit), w having written `decoded` bytes at text: decoded into a
// small buffer, again and again, only to find its end or its failure, as a
// decode into scratch would; the refusal is noted with the field's size.
// Null always.
__attribute__((noinline)) JsonHandle drop_string(Run *r, StringWork w, const unsigned char *text)
{
    JsonDecodeState *s = &r->state;
    constexpr size_t kNone = ~size_t{0};
    size_t decoded = static_cast<size_t>(w.out - text);
    size_t nul = w.nul ? static_cast<size_t>(w.nul - text) : kNone;
    unsigned char spill[64];
    StringEnd e;
    do {
        w.out = spill;
        w.nul = nullptr;
        e = decode_string_called(s, w, room_for(w, spill + sizeof spill));
        if (w.nul && nul == kNone)
            nul = decoded + static_cast<size_t>(w.nul - spill);
        decoded += static_cast<size_t>(w.out - spill);
    } while (e == StringEnd::kNoRoom);
    if (e == StringEnd::kDone) {
        sync(r);
        note_refusal(s->userData, text_extent(nul != kNone ? nul : decoded));
    }
    return nullptr;
}

// The header of the STRING field whose text of n bytes is in place at `at`,
// and the root's new end, total.
inline JsonHandle place_text(Run *r, uint32_t at, size_t n, uint32_t total)
{
    unsigned char *field = r->root + at;
    vormak::store_be32(field, vormak::text_header(n));
    r->end = total;
    return scalar_handle(vormak::field_at(field));
}

// The STRING field of n bytes decoded in place at `at` that does not fit the
// capacity: the buffer grows over it, in the room at hand when that holds
// it. Null, with the blob as it was, when it cannot, or past the size limit.
__attribute__((noinline)) JsonHandle grow_over_text(Run *r, uint32_t at, size_t n,
                                                    const StringWork &w)
{
    const uint32_t total = n < BLOB_MAX_SIZE ? at + vormak::text_field_size(n) : BLOB_MAX_SIZE;
    if (!vormak::kSmallProfile && grow_in_room(r, total, total))
        return place_text(r, at, n, total);
    sync(r);
    if (total >= BLOB_MAX_SIZE || !vormak::blob_grow_written(r->b, at, total)) {
        clear_ahead(r, r->root + at + vormak::kHeaderSize, w);
        note_refusal(r->state.userData, text_extent(n));
        return nullptr;
    }
    refresh(r);
    return place_text(r, at, n, total);
}

// The STRING field of a string decoded in place at `at`: the bytes up to the
// first NUL among them, the NUL and the padding, the buffer grown only when
// the field passes the capacity. Null, with the blob as it was, when it
// cannot be appended.
inline JsonHandle finish_text(Run *r, uint32_t at, const StringWork &w)
{
    unsigned char *text = r->root + at + vormak::kHeaderSize;
    const auto n = static_cast<size_t>((w.nul ? w.nul : w.out) - text);
    // The NUL, the padding and the bytes written ahead.
    if (!w.nul && writable_end(r) - w.out >= 16)
        std::memset(w.out, 0, 16);
    else
        clear_ahead(r, text + n, w);
    // n stays below BLOB_MAX_SIZE here: the fit test bounds it.
    const uint32_t total = at + vormak::text_field_size(n);
    if (n >= r->limit || total >= r->limit)
        return grow_over_text(r, at, n, w);
    return place_text(r, at, n, total);
}

JsonHandle string_through_scratch(Run *r);

// The string at `at` whose decode stopped where its writable bytes ended,
// with the work w: given more room until it ends; through the scratch buffer
// when old bytes were found, dropped when no room can be had.
__attribute__((noinline)) JsonHandle string_in_more_room(Run *r, uint32_t at, StringWork w)
{
    JsonDecodeState *s = &r->state;
    StringEnd e;
    do {
        if (!more_room(r, &w)) {
            clear_ahead(r, r->root + at + vormak::kHeaderSize, w);
            if (!r->oldBytes)
                return drop_string(r, w, r->root + at + vormak::kHeaderSize);
            // Again from its quote: the cursor is still on its first byte.
            --s->cursor;
            return string_through_scratch(r);
        }
    } while ((e = decode_string_called(s, w, room_for(w, writable_end(r)))) == StringEnd::kNoRoom);
    if (e == StringEnd::kFailed) {
        clear_ahead(r, r->root + at + vormak::kHeaderSize, w);
        return nullptr;
    }
    return finish_text(r, at, w);
}

// Gives the state's scratch buffer all the text after the cursor, as the
// callback run does; from the C library, released at the end of the run.
bool scratch_for_rest(JsonDecodeState *s)
{
    const auto needed = static_cast<size_t>(s->end - s->cursor);
    if (static_cast<size_t>(s->scratchEnd - s->scratchStart) >= needed)
        return true;
    void *block = std::realloc(s->scratchOnHeap ? s->scratchStart : nullptr, needed);
    if (!block)
        return false;
    s->scratchStart = static_cast<char *>(block);
    s->scratchEnd = s->scratchStart + needed;
    s->scratchOnHeap = 1;
    return true;
}

// A string over free space that holds old bytes, which no write ahead may
// touch: decoded into a scratch buffer and appended from there. Null, the
// string left at its quote, when the buffer cannot be had or the field
// cannot be appended.
__attribute__((noinline)) JsonHandle string_through_scratch(Run *r)
{
    JsonDecodeState *s = &r->state;
    StringWork w = begin_string(s, nullptr);
    if (!scratch_for_rest(s))
        return fail(s, kNoMemory);
    auto *text = reinterpret_cast<unsigned char *>(s->scratchStart);
    w.out = text;
    if (decode_string_called(s, w, kUnbounded) != StringEnd::kDone)
        return nullptr;
    const auto n = static_cast<size_t>((w.nul ? w.nul : w.out) - text);
    sync(r);
    blob_field *f = vormak::append_text(r->b, text, n);
    refresh(r);
    return appended(s->userData, f, text_extent(n));
}

// The string at the cursor when it is plain bytes, copied 16 at a time
// while the text and the writable bytes have 16 more: its field written in
// place (grown over when it passes the capacity), the cursor after the
// string, its handle in *h. False for every other string, which the general
// path then decodes on from the *done plain bytes already copied in place.
__attribute__((always_inline)) inline bool plain_string(Run *r, JsonHandle *h, size_t *done)
{
    JsonDecodeState *s = &r->state;
    *done = 0;
    if (r->oldBytes)
        return false;
    const auto *const body = reinterpret_cast<const unsigned char *>(s->cursor + 1);
    const uint32_t at = r->end;
    unsigned char *const text = r->root + at + vormak::kHeaderSize;
    // The text and its copy advance together: one count of the bytes left
    // before either the text's end or the writable end bounds both.
    const auto textLeft = static_cast<std::ptrdiff_t>(address(s->end) - address(body));
    const auto outLeft = static_cast<std::ptrdiff_t>(address(writable_end(r)) - address(text));
    std::ptrdiff_t left = textLeft < outLeft ? textLeft : outLeft;
    const unsigned char *p = body;
    unsigned char *out = text;
    size_t n;
    for (;;) {
        if (left < 16) {
            *done = static_cast<size_t>(p - body);
            return false;
        }
        n = vormak::copy_run_block<kStringStops, '"'>(p, out);
        if (n != 16)
            break;
        p += 16;
        out += 16;
        left -= 16;
    }
    if (n == vormak::kOtherStop) {
        *done = static_cast<size_t>(p - body);
        return false;
    }
    s->cursor = reinterpret_cast<const char *>(p + n + 1);
    s->lastKind = JSON_KIND_UTF8;
    n += static_cast<size_t>(out - text);
    const uint32_t total = at + vormak::text_field_size(n);
    if (__builtin_expect(total >= r->limit, 0)) {
        *h = grow_over_text(r, at, n, {body + n, text + n, nullptr, 0});
        return true;
    }
    *h = place_text(r, at, n, total);
    return true;
}

// The adapter's writers for the grammar, over a Run whose userData is the
// adapter's Target. Its runs are always precise and start only when rounding
// is to nearest.
struct BlobSink {
    static constexpr bool kAlwaysPrecise = true;
    static constexpr bool env_checked(const JsonDecodeState *) { return true; }
    static Run *run(JsonDecodeState *s) { return run_of(s); }
    static JsonHandle small(JsonDecodeState *s, vormak::SmallField f)
    {
        return scalar_handle(append_small(run(s), f));
    }

    // Plain strings are written inline in the fast profile (plain_string);
    // every other one goes to string_called.
    static __attribute__((always_inline)) inline JsonHandle string(JsonDecodeState *s)
    {
        size_t done = 0;
        if constexpr (!vormak::kSmallProfile) {
            JsonHandle h;
            if (plain_string(run(s), &h, &done))
                return h;
        }
        return string_called(s, done);
    }
    // The string is decoded straight into the blob, after the header its
    // field will have at the end of the root: its decoded bytes never
    // outnumber its text, so the room the allocation has after the capacity
    // (blob_room) usually holds it, and it grows when it does not. Nothing
    // is allocated beside the blob. The first `done` bytes are plain and
    // already in place (plain_string), copied as the decode copies them.
    static __attribute__((noinline)) JsonHandle string_called(JsonDecodeState *s, size_t done = 0)
    {
        Run *r = run(s);
        if (r->oldBytes)
            return string_through_scratch(r);
        const uint32_t at = r->end;
        StringWork w = begin_string(s, r->root + at + vormak::kHeaderSize);
        w.p += done;
        w.out += done;
        const StringEnd e = decode_string<true>(s, w, room_for(w, writable_end(r)));
        if (__builtin_expect(e == StringEnd::kNoRoom, 0))
            return string_in_more_room(r, at, w);
        if (e == StringEnd::kFailed) {
            clear_ahead(r, r->root + at + vormak::kHeaderSize, w);
            return nullptr;
        }
        return finish_text(r, at, w);
    }
    // true is the integer 1; false and null are 0.
    template <JsonKind kKind>
    static JsonHandle newLiteral(JsonDecodeState *s)
    {
        return small(s, vormak::int_field(kKind == JSON_KIND_TRUE ? 1 : 0));
    }
    static JsonHandle newObject(JsonDecodeState *s)
    {
        return new_container(run(s), BLOB_FIELD_TABLE);
    }
    static JsonHandle newArray(JsonDecodeState *s)
    {
        return new_container(run(s), BLOB_FIELD_ARRAY);
    }
    static JsonHandle newInteger(JsonDecodeState *s, int32_t v)
    {
        return small(s, vormak::int_field(v));
    }
    static JsonHandle newLong(JsonDecodeState *s, int64_t v)
    {
        return small(s, vormak::int_field(v));
    }
    // Integers of 2^63 and above keep their 64 bits, read as a signed value.
    static JsonHandle newUnsignedLong(JsonDecodeState *s, uint64_t v)
    {
        return small(s, vormak::int_field(static_cast<int64_t>(v)));
    }
    static JsonHandle newDouble(JsonDecodeState *s, double v)
    {
        return small(s, vormak::real_field(v));
    }
    // Keys and items are already in place.
    static void objectAddKey(JsonDecodeState *, JsonHandle, JsonHandle, JsonHandle) {}
    static void arrayAddItem(JsonDecodeState *, JsonHandle, JsonHandle) {}
    static void releaseObject(JsonDecodeState *s, JsonHandle h) { release(run(s), h); }
};

// The blob run over a whole text; dec holds only the error members and the
// Target as userData, which learns where the run's cursor is, so that a
// refused append can note its place.
JsonHandle decode_into_blob(JsonDecoder *dec, const char *json, size_t length)
{
    Target *target = target_of(dec->userData);
    Run r;
    start_run(&r, begin_text(dec, json, length, nullptr, 0), target->b);
    if (target->quiet)
        r.state.depth = kQuietBit;
    target->cursor = &r.state.cursor;
    JsonHandle result = decode_value_called<BlobSink>(&r.state);
    sync(&r);
    if (r.state.scratchOnHeap)
        std::free(r.state.scratchStart);
    return end_text<BlobSink>(&r.state, result);
}

// Another rounding mode, a rare case: the callback run, which then finds the
// same mode and checks it per number, with the adapter's callbacks; their
// strings come through the decoder's scratch buffer.
void *Object_Malloc(size_t size)
{
    return std::malloc(size);
}
void Object_Free(void *ptr)
{
    std::free(ptr);
}
void *Object_Realloc(void *ptr, size_t size)
{
    return std::realloc(ptr, size);
}

__attribute__((noinline)) JsonHandle decode_by_callbacks(JsonDecoder *dec, const char *json,
                                                         size_t length)
{
    dec->newString = Object_newString;
    dec->objectAddKey = Object_objectAddKey;
    dec->arrayAddItem = Object_arrayAddItem;
    dec->newTrue = Object_newTrue;
    dec->newFalse = Object_newFalse;
    dec->newNull = Object_newNull;
    dec->newObject = Object_newObject;
    dec->newArray = Object_newArray;
    dec->newInteger = Object_newInteger;
    dec->newLong = Object_newLong;
    dec->newUnsignedLong = Object_newUnsignedLong;
    dec->newDouble = Object_newDouble;
    dec->releaseObject = Object_releaseObject;
    dec->mallocFunc = Object_Malloc;
    dec->freeFunc = Object_Free;
    dec->reallocFunc = Object_Realloc;
    Target *target = target_of(dec->userData);
    return vormak::decode_text(dec, json, length, target->quiet, &target->cursor);
}

// ---- blob_init_from_json ----------------------------------------------------

bool is_container(const blob_field *f)
{
    return vormak::is_container_type(blob_field_type(f));
}

// The first byte of the scalar that the decoder read just before stop, in
// text that it accepted up to stop. A string (stop after its closing quote)
// starts at the last quote before that one which an even run of backslashes
// precedes: inside a string every quote is escaped by an odd run. A number
// or literal starts after the last byte before stop that no number or
// literal holds.
const char *scalar_start(const char *text, const char *stop)
{
    const char *p = stop;
    if (p > text && p[-1] == '"') {
        for (--p; p > text;) {
            if (*--p != '"')
                continue;
            const char *q = p;
            while (q > text && q[-1] == '\\')
                --q;
            if ((p - q) % 2 == 0)
                return p;
        }
        return text;
    }
    while (p > text && !std::strchr(" \t\r\n,:[{", p[-1]))
        --p;
    return p;
}

// Where the value of a refused append starts: a container at its bracket.
const char *refused_value(const char *text, const Target &t)
{
    return t.refused_container ? t.refused_at : scalar_start(text, t.refused_at);
}

// Turns the blob whose root holds one container into the blob of that
// container's members: they move down over its header, which leaves the
// fields and the capacity that appending a copy of each member to a new
// blob gives, in the same buffer.
void hoist_members(blob *b)
{
    unsigned char *root = vormak::field_bytes(b->buf);
    const uint32_t len = vormak::pad_len_of(b->buf);
    const uint32_t members = 2 * vormak::kHeaderSize;
    std::memmove(root + vormak::kHeaderSize, root + members, len - members);
    std::memset(root + len - vormak::kHeaderSize, 0, vormak::kHeaderSize);
    vormak::store_raw_len(root, len - vormak::kHeaderSize);
    b->capacity = vormak::step_above(len - vormak::kHeaderSize);
}

}  // namespace

namespace vormak {

void set_error(blob_json_error *err, const char *message, TextPlace place)
{
    if (err)
        *err = blob_json_error{message, place.offset, place.line, place.column};
}

// A failure with no place in a text: the file-level ones, and a run whose
// callback failed.
void set_error(blob_json_error *err, const char *message)
{
    set_error(err, message, TextPlace{0, 0, 0});
}

// blob_put_json on the length bytes at json (a NUL follows them), the
// reason written to err (may be null) on failure.
int put_json_text(blob *b, const char *json, size_t length, blob_json_error *err, bool quiet)
{
    Target target{b, quiet, nullptr, nullptr, false, false};
    JsonDecoder dec{};
    dec.usePreciseFloat = 1;  // fractions and exponents correctly rounded
    dec.userData = &target;
    JsonHandle top = rounds_to_nearest() ? decode_into_blob(&dec, json, length)
                                         : decode_by_callbacks(&dec, json, length);
    if (top && !dec.errorMessage) {
        set_error(err, nullptr);
        return 1;
    }
    if (dec.errorMessage)
        set_error(err, dec.errorMessage, text_place(json, length, dec.errorPosition));
    else if (target.refused_at && target.past_limit)
        set_error(err, kSizeLimit, text_place(json, length, refused_value(json, target)));
    else
        set_error(err, kAppendFailed);
    return 0;
}

}  // namespace vormak

using vormak::put_json_text;

int blob_put_json_ex(struct blob *b, const char *json, struct blob_json_error *err)
{
    VORMAK_CHECK(json, "json");
    return put_json_text(b, json, std::strlen(json), err, true);
}

int blob_put_json(struct blob *b, const char *json)
{
    VORMAK_CHECK(json, "json");
    return put_json_text(b, json, std::strlen(json), nullptr, false);
}

int blob_init_from_json(struct blob *b, const char *json)
{
    blob tmp;
    blob_init(&tmp, nullptr, 0);
    // The record is written only once the text gave a container: a failure
    // gives 0 and leaves it untouched.
    //
    // A top-level string, number, true, false or null has no members. Its
    // payload is not fields, so it is never walked; the call gives 0 with the
    // record untouched rather than an empty blob that would silently drop the
    // value.
    if (!blob_put_json(&tmp, json) || !is_container(blob_field_first_child(tmp.buf))) {
        blob_free(&tmp);
        return 0;
    }
    hoist_members(&tmp);
    *b = tmp;
    return 1;
}
