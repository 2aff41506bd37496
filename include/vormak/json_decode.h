/* The callback-driven JSON decoder. */
#ifndef VORMAK_JSON_DECODE_H
#define VORMAK_JSON_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include "vormak/export.h"
#include "vormak/json_kind.h"

VORMAK_BEGIN_DECLS

/* Opaque value built by a callback; NULL means the callback failed. */
typedef void *JsonHandle;

#define JSON_DECODE_SCRATCH_SIZE 64
#define JSON_DECODE_MAX_DEPTH 1024

typedef struct JsonDecoder {
    JsonHandle (*newString)(void *userData, char *start, char *end);
    int (*objectAddKey)(void *userData, JsonHandle obj, JsonHandle key, JsonHandle value);
    int (*arrayAddItem)(void *userData, JsonHandle array, JsonHandle item);
    JsonHandle (*newTrue)(void *userData);
    JsonHandle (*newFalse)(void *userData);
    JsonHandle (*newNull)(void *userData);
    JsonHandle (*newObject)(void *userData);
    JsonHandle (*newArray)(void *userData);
    JsonHandle (*newInteger)(void *userData, int32_t value);
    JsonHandle (*newLong)(void *userData, int64_t value);
    JsonHandle (*newUnsignedLong)(void *userData, uint64_t value);
    JsonHandle (*newDouble)(void *userData, double value);
    void (*releaseObject)(void *userData, JsonHandle handle);
    void *(*mallocFunc)(size_t size);
    void (*freeFunc)(void *ptr);
    void *(*reallocFunc)(void *ptr, size_t size);
    const char *errorMessage;
    const char *errorPosition;
    int usePreciseFloat;
    void *userData;
} JsonDecoder;

typedef struct JsonDecodeState {
    const char *cursor;
    const char *end;
    char *scratchStart;
    char *scratchEnd;
    int scratchOnHeap;
    int lastKind;
    unsigned depth;
    void *userData;
    JsonDecoder *decoder;
} JsonDecodeState;

VORMAK_API JsonHandle JSON_DecodeObject(JsonDecoder *decoder, const char *text, size_t length);
VORMAK_API JsonHandle decode_any(JsonDecodeState *state);

VORMAK_END_DECLS

#endif
