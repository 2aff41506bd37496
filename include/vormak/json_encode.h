/* The callback-driven JSON encoder. */
#ifndef VORMAK_JSON_ENCODE_H
#define VORMAK_JSON_ENCODE_H

#include <stddef.h>
#include <stdint.h>

#include "vormak/export.h"
#include "vormak/json_kind.h"

VORMAK_BEGIN_DECLS

#define JSON_ENCODE_INITIAL_SIZE 32768
#define JSON_ENCODE_DEFAULT_MAX_DEPTH 1024
#define JSON_ENCODE_MAX_DECIMAL_PLACES 15

typedef struct JsonTypeContext {
    int kind;
    void *callbackState;
    void *userData;
} JsonTypeContext;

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

VORMAK_API char *JSON_EncodeObject(void *object, JsonEncoder *encoder, char *buffer,
                                   size_t bufferSize);

VORMAK_END_DECLS

#endif
