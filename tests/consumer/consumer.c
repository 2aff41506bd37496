/* A C99 program built against an installed libvormak. */
#include <stdio.h>
#include <stdlib.h>

#include <vormak/vormak.h>

int main(void)
{
    struct blob b;
    struct blob_field *top;
    char *text;
    /* Stays 1, a failing exit status, unless both appends succeed and the JSON text is produced. */
    int status = 1;

    blob_init(&b, NULL, 0);
    if (blob_put_json(&b, "{\"name\":\"consumer\",\"ports\":[80,8080]}") &&
        blob_put_int(&b, 70000)) {
        /* Points into the blob's own buffer, so it is used only while nothing more is appended and
           before blob_free releases that buffer. */
        top = blob_field_first_child(b.buf);
        text = blob_field_to_json(b.buf);
        if (text) {
            printf("c: %s\n", text);
            printf("c: signature {ss: %d, image checked: %d\n",
                   blob_field_validate(b.buf, "{ss") ? 1 : 0,
                   blob_field_check(b.buf, blob_field_raw_pad_len(b.buf)) ? 1 : 0);
            printf("c: first key: %s\n", blob_field_get_string(blob_field_first_child(top)));
            free(text);
            status = 0;
        }
    }
    blob_free(&b);
    return status;
}
