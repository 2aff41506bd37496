// The text accumulator behind the blob-to-JSON writer, its pretty-mode line
// break and its string escaper. Internal to the library.
#ifndef VORMAK_SRC_BLOB_JSON_BUF_H
#define VORMAK_SRC_BLOB_JSON_BUF_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text_toolkit.h"
#include "vormak/blob_field.h"

namespace vormak {

// One conversion's text. `text` holds `used` bytes and no terminating NUL
// while the conversion runs; 0 <= used <= alloc.
//
// The failed state (a growth failed) is `failed` set, with `text` released
// and `alloc` and `used` at 0: every later append then takes the growth path,
// which sees the flag, appends nothing and returns 0. A null `text` alone is
// no failure: the first buffer of an empty payload may legitimately be null.
struct blob_json_buf {
    int32_t alloc;
    int32_t used;
    char *text;
    bool pretty;
    int32_t indent;
    bool failed;
    // Reals go through printf rather than the faster exact formatter: set
    // when the conversion starts in a rounding mode other than to-nearest,
    // which printf follows and the formatter does not.
    bool printf_reals;
};

// Grows `text` by half its size, and at least to alloc + len + 16 (a size
// above INT32_MAX fails); or enters (or stays in) the failed state and
// returns 0. Growing by a factor keeps a conversion linear even where every
// realloc copies the block; the steps are not seen outside, as the driver
// hands over a text trimmed to its length.
int blob_grow(blob_json_buf *out, int64_t len);

// Growth path of blob_puts: blob_grow, then the append.
int blob_puts_grow(blob_json_buf *out, const char *src, int len);

// Appends len bytes of src. 1 when appended or when len <= 0, 0 on failure.
// The buffer grows when used + len reaches alloc, so the last byte is never
// filled without growing.
inline int blob_puts(blob_json_buf *out, const char *src, int len)
{
    if (len <= 0)
        return 1;
    if (out->used + len >= out->alloc)
        return blob_puts_grow(out, src, len);
    copy_bytes(out->text + out->used, src, static_cast<size_t>(len));
    out->used += len;
    return 1;
}

// The pretty-mode line break: a newline and up to 16 tabs.
inline constexpr char kLineBreak[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
inline constexpr int kMaxLineBreak = static_cast<int>(sizeof kLineBreak) - 1;

// Bytes of the line break at depth indent: the newline and min(indent, 16)
// tabs.
inline int line_break_len(int indent)
{
    constexpr int kMaxTabs = kMaxLineBreak - 1;
    return 1 + (indent < 0 ? 0 : (indent > kMaxTabs ? kMaxTabs : indent));
}

// Pretty mode: a newline and min(indent, 16) tabs, in one append. Compact
// mode: nothing.
inline void add_separator(blob_json_buf *out)
{
    if (!out->pretty)
        return;
    blob_puts(out, kLineBreak, line_break_len(out->indent));
}

// Appends the bytes of str before its first NUL, and never more than size
// bytes, as a quoted JSON string: plain bytes in runs, each escape on its own.
void blob_format_string(blob_json_buf *out, const char *str, size_t size);

// The conversion driver: the text of field and everything nested in it,
// compact for indent < 0, indented from depth indent otherwise; the exact
// text (blob_field_to_json_opts with BLOB_JSON_EXACT) when exact is set. A
// heap string or null. field must not be null.
char *blob_format_json_with_cb(const blob_field *field, int indent, bool exact = false);

}  // namespace vormak

#endif
