/* Reads a JSON document into a blob, dumps the blob, and writes it back as
 * compact and as indented JSON.
 *
 * Usage: json_round_trip [file.json]   (default: examples/sample.json)
 */
#include <stdio.h>
#include <stdlib.h>

#include "vormak/vormak.h"

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "examples/sample.json";
    struct blob b;
    const struct blob_field *top;
    char *compact;

    blob_init(&b, NULL, 0);
    if (!blob_put_json_from_file(&b, path)) {
        fprintf(stderr, "%s: not a JSON document of at most 1000000 bytes\n", path);
        blob_free(&b);
        return 1;
    }

    puts("== blob ==");
    blob_dump(&b);

    /* The root holds the document's top-level value as its only child. */
    top = blob_field_first_child(b.buf);

    puts("== compact JSON ==");
    compact = blob_field_to_json(top);
    if (!compact) {
        fputs("out of memory\n", stderr);
        blob_free(&b);
        return 1;
    }
    puts(compact);
    free(compact);

    puts("== pretty JSON ==");
    blob_field_dump_json_pretty(top);

    blob_free(&b);
    return 0;
}
