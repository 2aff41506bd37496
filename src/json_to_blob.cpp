// JSON text to blob fields: the decoder callbacks that append one field per
// parsed value, and the entry points on a text in memory (the file entry
// points are in json_file_to_blob.cpp).
//
// No tree is built in between: the decoder reports values in text order and
// every writer appends at the end of the root, so fields come out in document
// order, each container's children between its open and its close.
#include "vormak/blob_json.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "blob_append.h"
#include "check.h"
#include "json_decode_internal.h"
#include "json_messages.h"
#include "json_to_blob_internal.h"
#include "json_to_blob_sink.h"
#include "text_place.h"
#include "text_toolkit.h"
#include "vormak/blob.h"
#include "vormak/json_decode.h"

namespace {

using namespace vormak::blob_sink;

// blob_json_error's own messages (json_messages.h): callers match them.
using vormak::blob_json_messages::kAppendFailed;
using vormak::blob_json_messages::kSizeLimit;
static_assert(BLOB_MAX_SIZE == 10000000, "kSizeLimit names the limit");

void *Object_Malloc(size_t size) { return std::malloc(size); }
void Object_Free(void *ptr) { std::free(ptr); }
void *Object_Realloc(void *ptr, size_t size) { return std::realloc(ptr, size); }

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

// Appends a copy of every child of src to dst; false as soon as one copy
// finds no memory.
bool copy_children(blob *dst, const blob_field *src)
{
    for (blob_field *c = blob_field_first_child(src); c; c = blob_field_next_child(src, c))
        if (!blob_put_attr(dst, c))
            return false;
    return true;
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
    JsonDecoder dec = {
        Object_newString, Object_objectAddKey, Object_arrayAddItem,
        Object_newTrue,   Object_newFalse,     Object_newNull,
        Object_newObject, Object_newArray,     Object_newInteger,
        Object_newLong,   Object_newUnsignedLong, Object_newDouble,
        Object_releaseObject, Object_Malloc,   Object_Free,
        Object_Realloc,
        nullptr,  // errorMessage
        nullptr,  // errorPosition
        1,        // usePreciseFloat: fractions and exponents correctly rounded
        &target,  // userData
    };
    JsonHandle top = vormak::decode_to_blob(&dec, json, length);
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
    if (!blob_put_json(&tmp, json)) {
        blob_free(&tmp);
        return 0;
    }
    // The members are copied into a second blob that is handed over only once
    // every copy succeeded: a copy that finds no memory gives 0 and leaves the
    // record untouched, exactly as a parse failure does.
    //
    // A top-level string, number, true, false or null has no members. Its
    // payload is not fields, so it is never walked; the call gives 0 with the
    // record untouched rather than an empty blob that would silently drop the
    // value.
    const blob_field *top = blob_field_first_child(tmp.buf);
    int ok = 0;
    if (top && is_container(top)) {
        blob out;
        blob_init(&out, nullptr, 0);
        if (copy_children(&out, top)) {
            *b = out;
            ok = 1;
        } else {
            blob_free(&out);
        }
    }
    blob_free(&tmp);
    return ok;
}
