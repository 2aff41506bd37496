// Internals of the blob-to-JSON writer, shared with the dumps, the tests and
// the benchmarks: one conversion's state, the pretty-mode line break, the
// string escaper on its own and the conversion itself.
#ifndef VORMAK_SRC_BLOB_JSON_INTERNAL_H
#define VORMAK_SRC_BLOB_JSON_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "text_buf.h"
#include "vormak/blob_field.h"

namespace vormak {

// One conversion: its text and its layout.
struct json_conversion {
    text_buf buf;
    bool pretty;
    int32_t indent;
    // Reals go through printf rather than the faster exact formatter: set
    // when the conversion starts in a rounding mode other than to-nearest,
    // which printf follows and the formatter does not.
    bool printf_reals;
};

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
inline void add_separator(json_conversion *out)
{
    if (!out->pretty)
        return;
    text_puts(&out->buf, kLineBreak, line_break_len(out->indent));
}

// Appends the bytes of str before its first NUL, and never more than size
// bytes, as a quoted JSON string (the default text's): plain bytes in runs,
// each escape on its own.
void append_json_string(text_buf *out, const char *str, size_t size);

// The JSON text of field and everything nested in it, compact for
// indent < 0, indented from depth indent otherwise; the exact text
// (blob_field_to_json_opts with BLOB_JSON_EXACT) when exact is set. A heap
// string or null. field must not be null. The text is built in a block of
// the field's data length that grows as text_puts grows it and is trimmed to
// the text at the end.
char *field_json_text(const blob_field *field, int indent, bool exact = false);

}  // namespace vormak

#endif
