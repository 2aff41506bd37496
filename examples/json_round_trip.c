/* Reads a JSON document into a blob, dumps the blob, and writes it back as
 * compact and as indented JSON (the library's default text), then as the
 * exact text, which reads back as the very same blob.
 *
 * Usage: json_round_trip [file.json]   (default: examples/sample.json)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vormak/vormak.h"

/* Prints text and a newline, and frees it; 0 when there is none (no memory). */
static int put_text(char *text)
{
    if (!text) {
        fputs("out of memory\n", stderr);
        return 0;
    }
    puts(text);
    free(text);
    return 1;
}

/* 1 when the JSON text reads back as the blob b holds. */
static int reads_back_as(const struct blob *b, const char *text)
{
    struct blob again;
    int same;
    blob_init(&again, NULL, 0);
    same = blob_put_json(&again, text) &&
           blob_field_raw_pad_len(again.buf) == blob_field_raw_pad_len(b->buf) &&
           memcmp(again.buf, b->buf, blob_field_raw_pad_len(b->buf)) == 0;
    blob_free(&again);
    return same;
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "examples/sample.json";
    struct blob b;
    struct blob_json_error err;
    const struct blob_field *top;
    char *exact;
    int ok;

    blob_init(&b, NULL, 0);
    if (!blob_put_json_from_file_ex(&b, path, &err)) {
        if (err.line)
            fprintf(stderr, "%s:%u:%u: %s\n", path, (unsigned)err.line, (unsigned)err.column,
                    err.message);
        else
            fprintf(stderr, "%s: %s\n", path, err.message);
        blob_free(&b);
        return 1;
    }

    puts("== blob ==");
    blob_dump(&b);

    /* The root holds the document's top-level value as its only child. */
    top = blob_field_first_child(b.buf);
    puts("== compact JSON ==");
    ok = put_text(blob_field_to_json(top));
    puts("== pretty JSON ==");
    blob_field_dump_json_pretty(top);

    puts("== exact JSON ==");
    exact = blob_field_to_json_opts(top, BLOB_JSON_EXACT);
    if (exact)
        printf("(reads back as the same blob: %s)\n", reads_back_as(&b, exact) ? "yes" : "no");
    ok = put_text(exact) && ok;

    blob_free(&b);
    return ok ? 0 : 1;
}
