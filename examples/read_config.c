/* Reads a JSON configuration file and two settings from it, each with a
 * default: what a daemon does at start-up. */
#include <inttypes.h>
#include <stdio.h>

#include "vormak/vormak.h"

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "/etc/app.json";
    struct blob b;
    struct blob_json_error err;
    const struct blob_field *doc;
    const char *name;
    int64_t port = 8080; /* kept when the file has no integer there */

    blob_init(&b, NULL, 0);
    if (!blob_put_json_from_file_ex(&b, path, &err)) {
        fprintf(stderr, "%s:%u:%u: %s\n", path, err.line, err.column, err.message);
        blob_free(&b);
        return 1;
    }
    doc = blob_document(&b); /* the file's value: pointers start below it */
    blob_field_find_int(doc, "/server/port", &port);
    name = blob_field_find_string(doc, "/name"); /* NULL unless a string */
    if (port < 1 || port > 65535) {
        fprintf(stderr, "%s: port %" PRId64 " out of range\n", path, port);
        blob_free(&b);
        return 1;
    }
    printf("%s on port %" PRId64 "\n", name ? name : "unnamed", port);
    blob_free(&b);
    return 0;
}
