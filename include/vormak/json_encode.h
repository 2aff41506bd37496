/* The callback-driven JSON encoder.

   JSON_EncodeObject walks a caller's value tree through the callbacks of a
   JsonEncoder and writes the JSON text in one pass, either into a buffer the
   caller supplies or into a heap block obtained through the record's
   allocation callbacks.

   Threads: the encoder keeps no state of its own; calls on different threads
   are independent as long as each has its own JsonEncoder record (and its
   callbacks allow it).

   Process: memory comes only from the record's allocation callbacks, the C
   library's malloc, realloc and free where they are left null. Doubles
   beyond 1e16 are written as snprintf("%.15e") writes them in the "C"
   locale, whatever the current one (LC_NUMERIC). Nothing is printed. */
#ifndef VORMAK_JSON_ENCODE_H
#define VORMAK_JSON_ENCODE_H

#include <stddef.h>
#include <stdint.h>

#include "vormak/export.h"
#include "vormak/json_kind.h"

VORMAK_BEGIN_DECLS

/* Size of the heap block allocated when no buffer is given. */
#define JSON_ENCODE_INITIAL_SIZE 32768
/* maxDepth used when the record holds 0 or less. */
#define JSON_ENCODE_DEFAULT_MAX_DEPTH 1024
/* Largest decimalPlaces; larger values (read as unsigned) are lowered to it. */
#define JSON_ENCODE_MAX_DECIMAL_PLACES 15

/* Per-value context: created by the encoder for each value and handed to every
   callback for that value, from beginValue to endValue. beginValue sets kind
   (a JsonKind); callbackState is free for the callbacks (the encoder neither
   sets nor reads it after creating the context); userData is the encoder's
   userData. The context ends when the encoder is done with the value. */
typedef struct JsonTypeContext {
    int kind;
    void *callbackState;
    void *userData;
} JsonTypeContext;

/* The encoder's record, filled by the caller.

   Callbacks (obj is the caller's pointer to one value):
   - beginValue opens each value before any of its text is written and stores
     its kind in ctx->kind. It may record a failure in enc->errorMessage (and
     enc->errorObject) itself. A kind of JSON_KIND_INVALID, or a code outside
     the JsonKind codes, makes the call fail with "Invalid value kind when
     encoding" unless a failure is already recorded; for JSON_KIND_INVALID no
     further callback concerns that value, for other codes endValue follows.
   - endValue closes the value; it is not called for a value refused before
     beginValue, for JSON_KIND_INVALID, when getString returns null, or when
     the room for a string value cannot be reserved; it is called after every
     other outcome, failures of doubles and of string escaping included.
   - getString / getChildName return the bytes and store their length; they
     need not be NUL-terminated and may hold NUL bytes. getString returning
     null fails the call with "utf-8 encoding error". getChildName returning
     null writes the member without a name.
   - getLong, getUnsignedLong, getInteger, getDouble give the scalar content of
     JSON_KIND_LONG, _ULONG, _INT and _DOUBLE values. Infinities and NaNs fail
     the call.
   - nextChild steps a container to its next child (non-zero: there is one),
     getChild returns it, getChildName its member name (objects only), and
     endChildren is called once after nextChild returned 0. After a failure,
     containers still walk their remaining children without beginning them.
   Only the callbacks for the kinds reported are called.

   Allocation: null mallocFunc, reallocFunc or freeFunc are replaced by the C
   library's malloc, realloc and free, and the replacements stay in the
   record, as do the adjusted maxDepth and decimalPlaces.

   Settings: maxDepth (levels 0 to maxDepth are written), decimalPlaces (digits
   after the point of fixed-point doubles), asciiOnly (UTF-8 checked and
   written as \u escapes), escapeHtml (& < > as \u escapes), escapeSlash (/ as
   \/), indentWidth (greater than 0: indented output), userData (copied into
   each context). reservedCallback and reservedFlag are never used.

   errorMessage, errorObject, out* and depth are set by every call: on failure
   errorMessage holds a constant message (not to be freed) and errorObject the
   value being written (null when the output block could not grow). */
typedef struct JsonEncoder {
    void (*beginValue)(void *obj, JsonTypeContext *ctx, struct JsonEncoder *enc);
    void (*endValue)(void *obj, JsonTypeContext *ctx);
    const char *(*getString)(void *obj, JsonTypeContext *ctx, size_t *length);
    int64_t (*getLong)(void *obj, JsonTypeContext *ctx);
    uint64_t (*getUnsignedLong)(void *obj, JsonTypeContext *ctx);
    int32_t (*getInteger)(void *obj, JsonTypeContext *ctx);
    double (*getDouble)(void *obj, JsonTypeContext *ctx);
    int (*nextChild)(void *obj, JsonTypeContext *ctx);
    void (*endChildren)(void *obj, JsonTypeContext *ctx);
    void *(*getChild)(void *obj, JsonTypeContext *ctx);
    const char *(*getChildName)(void *obj, JsonTypeContext *ctx, size_t *length);
    void (*reservedCallback)(void);
    void *(*mallocFunc)(size_t size);
    void *(*reallocFunc)(void *ptr, size_t size);
    void (*freeFunc)(void *ptr);
    int maxDepth;
    unsigned int decimalPlaces;
    int asciiOnly;
    int escapeHtml;
    int escapeSlash;
    int reservedFlag;
    int indentWidth;
    void *userData;
    const char *errorMessage;
    void *errorObject;
    char *outStart;
    char *outCursor;
    char *outEnd;
    int outOnHeap;
    int depth;
} JsonEncoder;

/* Encodes object and returns the NUL-terminated JSON text, or null on failure
   with encoder->errorMessage telling why.

   With a non-null buffer of bufferSize bytes the text is written there as long
   as every reservation fits (the encoder reserves the worst case before each
   value, 258 bytes and more); otherwise, and when buffer is null, it moves to
   a heap block from mallocFunc/reallocFunc that starts at
   JSON_ENCODE_INITIAL_SIZE bytes (or at bufferSize doubled until the first
   reservation that did not fit fits) and grows by doubling its whole size.
   A bufferSize of 0 sends the text straight to a heap block of
   JSON_ENCODE_INITIAL_SIZE bytes. encoder->outOnHeap tells which: when it is
   1 the result is the heap block, which belongs to the caller and is released
   with encoder->freeFunc; the caller's buffer then holds only an unfinished
   copy of the beginning of the text. The text's length is
   outCursor - outStart - 1. The output members are the encoder's: callbacks
   may read them, and the encoder keeps its own write position, so that a
   callback's store to outCursor is not followed.

   A failed call returns null and keeps nothing: a heap block it obtained has
   been released through freeFunc, and outStart is null then. */
VORMAK_API char *JSON_EncodeObject(void *object, JsonEncoder *encoder, char *buffer,
                                   size_t bufferSize);

VORMAK_END_DECLS

#endif
