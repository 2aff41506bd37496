// The dumps: blob_dump and blob_field_dump, the debug listing of a blob, and
// blob_field_dump_json(_pretty), a field's JSON text, on standard output. The
// only blob code that prints.
#include "vormak/blob.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "blob_json_internal.h"
#include "blob_layout.h"
#include "vormak/blob_json.h"

using namespace vormak;

namespace {

constexpr const char *kTypeNames[] = {
    "BLOB_FIELD_INVALID", "BLOB_FIELD_BINARY", "BLOB_FIELD_STRING", "BLOB_FIELD_INT8",
    "BLOB_FIELD_INT16",   "BLOB_FIELD_INT32",  "BLOB_FIELD_INT64",  "BLOB_FIELD_FLOAT32",
    "BLOB_FIELD_FLOAT64", "BLOB_FIELD_ARRAY",  "BLOB_FIELD_TABLE",
};

const char *type_name(int type)
{
    constexpr int count = sizeof kTypeNames / sizeof kTypeNames[0];
    return type < count ? kTypeNames[type] : kTypeNames[BLOB_FIELD_INVALID];
}

// Every byte of a scalar field, header first and padding last, ten a row.
void dump_bytes(const blob_field *field)
{
    const unsigned char *bytes = field_bytes(field);
    const uint32_t len = pad_len_of(field);
    std::putchar('\t');
    for (uint32_t i = 0; i < len; ++i) {
        if (i != 0 && i % 10 == 0)
            std::fputs("\n\t", stdout);
        const unsigned char c = bytes[i];
        std::printf(" %02x(%c)", c, (c >= 17 && c <= 127) ? c : '.');
    }
    std::putchar('\n');
}

void dump_children(const blob_field *field, int depth)
{
    for (const blob_field *child = first_child_of(field); child;
         child = next_child_of(field, child)) {
        for (int i = 0; i < depth; ++i)
            std::putchar('\t');
        const unsigned char *h = field_bytes(child);
        const uint32_t raw = raw_len_of(child);
        std::printf("[ field (%02x%02x%02x%02x) type=%s offset=%d full padded len: %d, "
                    "header+data: %d, data len: %d ]\n",
                    h[0], h[1], h[2], h[3], type_name(type_of(child)),
                    static_cast<int>(h - field_bytes(field)), static_cast<int>(pad_len(raw)),
                    static_cast<int>(raw), static_cast<int>(raw) - 4);
        if (is_container_type(type_of(child)))
            dump_children(child, depth + 1);
        else
            dump_bytes(child);
    }
}

}  // namespace

void blob_dump(const blob *buf)
{
    if (!buf)
        return;
    std::puts("=========== blob ===========");
    std::printf("size: %d, memory: %d\n", static_cast<int>(pad_len_of(buf->buf)),
                static_cast<int>(buf->capacity));
    // The root header and the four bytes after it; a buffer shorter than
    // that (a short image given to blob_init) shows only the bytes it has.
    const unsigned char *bytes = field_bytes(buf->buf);
    const uint32_t shown = buf->capacity < 8 ? buf->capacity : 8;
    for (uint32_t i = 0; i < shown; ++i)
        std::printf("%02x ", bytes[i]);
    std::putchar('\n');
    blob_field_dump(buf->buf);
    std::puts("============================");
}

void blob_field_dump(const blob_field *f)
{
    if (f)
        dump_children(f, 0);
}

namespace {

// The text of f at depth indent (compact for -1) and a newline; nothing when
// the conversion fails.
void dump_json(const blob_field *f, int indent)
{
    if (!f)
        return;
    char *text = field_json_text(f, indent);
    if (text) {
        std::puts(text);
        std::free(text);
    }
}

}  // namespace

void blob_field_dump_json(const struct blob_field *f)
{
    dump_json(f, -1);
}

void blob_field_dump_json_pretty(const struct blob_field *f)
{
    dump_json(f, 1);
}
