/* Conversions between blobs and JSON text. */
#ifndef VORMAK_BLOB_JSON_H
#define VORMAK_BLOB_JSON_H

#include "vormak/blob.h"
#include "vormak/export.h"

VORMAK_BEGIN_DECLS

/* ---- Blob to JSON ------------------------------------------------------ */

/* Compact JSON text of a field and everything nested in it, or NULL.
   Release the text with free(). */
VORMAK_API char *blob_field_to_json(const struct blob_field *f);
VORMAK_API void blob_field_dump_json(const struct blob_field *f);
VORMAK_API void blob_field_dump_json_pretty(const struct blob_field *f);

/* ---- JSON to blob: 1 on success, 0 on failure -------------------------- */

VORMAK_API int blob_put_json(struct blob *b, const char *json);
VORMAK_API int blob_init_from_json(struct blob *b, const char *json);
VORMAK_API int blob_put_json_from_file(struct blob *b, const char *path);

VORMAK_END_DECLS

#endif
