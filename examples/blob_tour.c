/* A tour of the blob: build a small tree of fields, walk it, read values
 * back with the typed readers, check its shape against a signature, and dump
 * it. */
#include <stdio.h>

#include "vormak/vormak.h"

static const char *type_name(int type)
{
    static const char *const names[] = {"invalid", "binary",  "string",  "int8",  "int16", "int32",
                                        "int64",   "float32", "float64", "array", "table"};
    return type >= 0 && type <= BLOB_FIELD_TABLE ? names[type] : "unknown";
}

/* Prints every field below container, one line each, indented by depth. */
static void walk(const struct blob_field *container, int depth)
{
    const struct blob_field *child;
    for (child = blob_field_first_child(container); child;
         child = blob_field_next_child(container, child)) {
        int type = blob_field_type(child);
        printf("%*s%s", depth * 2, "", type_name(type));
        if (type == BLOB_FIELD_STRING)
            printf(" \"%s\"", blob_field_get_string(child));
        else if (type >= BLOB_FIELD_INT8 && type <= BLOB_FIELD_INT64)
            printf(" %lld", (long long)blob_field_get_int(child));
        else if (type == BLOB_FIELD_FLOAT32 || type == BLOB_FIELD_FLOAT64)
            printf(" %g", blob_field_get_real(child));
        putchar('\n');
        if (type == BLOB_FIELD_ARRAY || type == BLOB_FIELD_TABLE)
            walk(child, depth + 1);
    }
}

int main(void)
{
    struct blob b;
    blob_offset device, readings;
    struct blob_field_policy policy[] = {
        {"name", BLOB_FIELD_STRING, NULL},
        {"serial", BLOB_FIELD_ANY, NULL},
        {"readings", BLOB_FIELD_ARRAY, NULL},
    };

    blob_init(&b, NULL, 0);

    /* {"name": "sensor-7", "serial": 70000, "gain": 1.5, "readings": [...]} */
    device = blob_open_table(&b);
    blob_put_string(&b, "name");
    blob_put_string(&b, "sensor-7");
    blob_put_string(&b, "serial");
    blob_put_int(&b, 70000);
    blob_put_string(&b, "gain");
    blob_put_real(&b, 1.5);
    blob_put_string(&b, "readings");
    readings = blob_open_array(&b);
    blob_put_real(&b, 0.1);
    blob_put_int(&b, -2);
    blob_put_bool(&b, true);
    blob_close_array(&b, readings);
    blob_close_table(&b, device);
    blob_put_string(&b, "42");

    puts("-- walk");
    walk(b.buf, 0);

    puts("-- typed readers");
    {
        const struct blob_field *table = blob_field_first_child(b.buf);
        const struct blob_field *text = blob_field_next_child(b.buf, table);
        if (!blob_field_parse_values(table, policy, 3)) {
            fputs("unexpected table shape\n", stderr);
            blob_free(&b);
            return 1;
        }
        printf("name %s, serial %lld (as real %g)\n", blob_field_get_string(policy[0].value),
               (long long)blob_field_get_int(policy[1].value),
               blob_field_get_real(policy[1].value));
        printf("string \"42\" as int %lld, as bool %d\n", (long long)blob_field_get_int(text),
               blob_field_get_bool(text));
    }

    puts("-- signatures");
    /* A table then a string; inside the table, two strings first. */
    printf("root matches 'ts': %d\n", blob_field_validate(b.buf, "ts"));
    printf("root matches '{ss': %d\n", blob_field_validate(b.buf, "{ss"));
    /* The table's second child is a string, not an integer. */
    printf("root matches '{si': %d\n", blob_field_validate(b.buf, "{si"));
    printf("image passes the check: %d\n", blob_field_check(b.buf, blob_field_raw_pad_len(b.buf)));

    puts("-- dump");
    blob_dump(&b);

    blob_free(&b);
    return 0;
}
