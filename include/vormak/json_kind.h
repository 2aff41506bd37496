/* Value kind codes shared by the JSON decoder and the JSON encoder. */
#ifndef VORMAK_JSON_KIND_H
#define VORMAK_JSON_KIND_H

enum JsonKind {
    JSON_KIND_NULL = 0,
    JSON_KIND_TRUE,
    JSON_KIND_FALSE,
    JSON_KIND_INT,   /* signed 32-bit integer */
    JSON_KIND_LONG,  /* signed 64-bit integer */
    JSON_KIND_ULONG, /* unsigned 64-bit integer */
    JSON_KIND_DOUBLE,
    JSON_KIND_UTF8, /* string */
    JSON_KIND_ARRAY,
    JSON_KIND_OBJECT,
    JSON_KIND_INVALID /* no value, or none of the above */
};

#endif
