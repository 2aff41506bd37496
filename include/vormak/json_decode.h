/* The callback-driven JSON decoder.

   JSON_DecodeObject parses one JSON text in a single pass and reports every
   value to the callbacks of a caller-filled JsonDecoder; it builds nothing of
   its own. Each constructor callback returns an opaque handle for the value it
   built; the decoder only tests value handles for NULL and passes them on, and
   the handle of the top-level value is the result of the run.

   Threads: the decoder keeps no state of its own; runs on different threads
   are independent as long as each has its own JsonDecoder record (and its
   callbacks allow it).

   Process: memory comes only from the record's mallocFunc, reallocFunc and
   freeFunc. With usePreciseFloat, fractions and exponents are read as the C
   library's strtod reads them in the "C" locale, whatever the current one
   (LC_NUMERIC), and in the current rounding mode; a run may change errno.
   The one failure after a trailing comma in an array writes a line on
   standard output (see the error members). */
#ifndef VORMAK_JSON_DECODE_H
#define VORMAK_JSON_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include "vormak/export.h"
#include "vormak/json_kind.h"

VORMAK_BEGIN_DECLS

/* Opaque value built by a callback; NULL means the callback failed. */
typedef void *JsonHandle;

/* Bytes of the scratch buffer that JSON_DecodeObject keeps on its stack. */
#define JSON_DECODE_SCRATCH_SIZE 64
/* Most arrays and objects that may be open at once; the next one fails. */
#define JSON_DECODE_MAX_DEPTH 1024

/* The caller's table of callbacks, settings and error slots. The member order
   is part of the interface.

   Callback contract:
   - Callbacks run synchronously on the caller's thread, in text order, and
     receive userData unchanged as their first argument (members 0 to 12).
   - For an array: newArray, then for each item the item's own callbacks
     followed by arrayAddItem(array, item), then releaseObject(array) at the
     closing bracket; an empty array gets no releaseObject. For an object:
     newObject, then per member the key's newString, the value's callbacks and
     objectAddKey(object, key, value), then releaseObject(object) at the
     closing brace (empty objects included).
   - A NULL result from newString, newTrue, newFalse, newNull, newInteger,
     newLong, newUnsignedLong or newDouble stops the run: every open container
     (and an object key whose member is unfinished, right after its object) is
     handed to releaseObject, innermost first, and JSON_DecodeObject returns
     NULL with errorMessage left NULL. The handles of newArray and newObject
     are not tested; a container opened with a NULL handle is decoded
     normally and then counts as a failed value for its parent.
   - On a syntax or range failure the same releases happen, errorMessage is
     set and the result is NULL. Items given to arrayAddItem and keys and
     values given to objectAddKey belong to their container from then on and
     are never given to releaseObject.
   - The results of objectAddKey, arrayAddItem and releaseObject are ignored.
   - The bytes [start, end) given to newString are the decoded string, in
     UTF-8 as far as the text was; they lie in the decoder's scratch buffer,
     are not NUL-terminated, may contain NUL bytes (from \u0000) and are valid
     only during that call.
   - The scratch buffer is the 64-byte stack array of JSON_DecodeObject until
     a string needs more room; it is then replaced by one block obtained with
     mallocFunc, sized to all the text after that string's opening quote, and
     released with freeFunc exactly once before JSON_DecodeObject returns.
     reallocFunc is used only when a caller of decode_any supplies a heap
     block that is too small.

   Error members: errorMessage is NULL after a successful run; otherwise it is
   one of the library's constant messages (never freed or changed by the
   caller) and errorPosition points at the byte before the offending place
   (it may point one byte before the text). A run keeps its first failure:
     "Expected object or value", "Trailing data",
     "Unexpected character found when decoding 'true'" (also 'false', 'null'),
     "Value is too big!", "Value is too small",
     "Range error when decoding numeric as double",
     "Could not reserve memory block", the string messages ("Unmatched ''\"'
     when when decoding 'string'", the UTF-8, escape and surrogate messages),
     "Reached object decoding depth limit" and the array and object messages.
   When a run fails after a trailing comma in an array, the line
   "release object" is written to standard output. */
typedef struct JsonDecoder {
    JsonHandle (*newString)(void *userData, char *start, char *end);
    int (*objectAddKey)(void *userData, JsonHandle obj, JsonHandle key, JsonHandle value);
    int (*arrayAddItem)(void *userData, JsonHandle array, JsonHandle item);
    JsonHandle (*newTrue)(void *userData);
    JsonHandle (*newFalse)(void *userData);
    JsonHandle (*newNull)(void *userData);
    JsonHandle (*newObject)(void *userData);
    JsonHandle (*newArray)(void *userData);
    /* -2147483647 to 2147483647 */
    JsonHandle (*newInteger)(void *userData, int32_t value);
    /* the rest of the signed 64-bit range */
    JsonHandle (*newLong)(void *userData, int64_t value);
    /* 9223372036854775808 to 18446744073709551615 */
    JsonHandle (*newUnsignedLong)(void *userData, uint64_t value);
    /* numbers with a fraction or an exponent */
    JsonHandle (*newDouble)(void *userData, double value);
    /* a container ends, or a value is given up on failure */
    void (*releaseObject)(void *userData, JsonHandle handle);
    /* scratch buffer allocation, with the meaning of malloc, free, realloc */
    void *(*mallocFunc)(size_t size);
    void (*freeFunc)(void *ptr);
    void *(*reallocFunc)(void *ptr, size_t size);
    /* written by the decoder: NULL, or the message of the first failure */
    const char *errorMessage;
    /* written by the decoder: the byte before the failure's place */
    const char *errorPosition;
    /* non-zero: fractions and exponents are converted as strtod does in the
       "C" locale, whatever the locale (correctly rounded, ERANGE refused) */
    int usePreciseFloat;
    void *userData;
} JsonDecoder;

/* The state of one run, for callers of decode_any. */
typedef struct JsonDecodeState {
    const char *cursor; /* next byte to read */
    const char *end;    /* one past the text; the byte there is NUL */
    char *scratchStart; /* scratch buffer into which strings are decoded */
    char *scratchEnd;   /* one past its last byte */
    int scratchOnHeap;  /* non-zero once the buffer came from mallocFunc */
    int lastKind;       /* JsonKind of the value last decoded */
    unsigned depth;     /* arrays and objects open now */
    void *userData;
    JsonDecoder *decoder;
} JsonDecodeState;

/* Decodes the length bytes at text, which must be followed by a readable NUL
   byte (text[length] == 0); the text is only read. Returns the handle of the
   top-level value, or NULL on failure (see the error members). */
VORMAK_API JsonHandle JSON_DecodeObject(JsonDecoder *decoder, const char *text, size_t length);

/* Decodes one value at state->cursor (after whitespace) and leaves the cursor
   on the byte after it; no check is made on the text that follows. The caller
   prepares the state as JSON_DecodeObject does (cursor, end, a writable
   scratch buffer of any size, scratchOnHeap 0 unless that buffer came from
   mallocFunc, depth 0, userData, decoder), resets errorMessage and
   errorPosition to NULL, tests errorMessage afterwards and releases
   scratchStart with freeFunc when scratchOnHeap is non-zero. */
VORMAK_API JsonHandle decode_any(JsonDecodeState *state);

VORMAK_END_DECLS

#endif
