// Internals of the JSON encoder, shared with its test suite.
#ifndef VORMAK_SRC_JSON_ENCODE_INTERNAL_H
#define VORMAK_SRC_JSON_ENCODE_INTERNAL_H

#include <cstddef>
#include <cstring>

#include "vormak/json_encode.h"

namespace vormak {

// Grows the output block so that at least need more bytes fit after the text
// written so far. The new size is the whole block size doubled until it makes
// room; a caller buffer moves to the heap at its first growth. On failure the
// record holds "Could not reserve memory block", a null errorObject and null
// output pointers, and a heap block is released through freeFunc.
void Buffer_Realloc(JsonEncoder *encoder, size_t need);

// Pass-through escaping of [start, end) at outCursor: bytes of 0x80 and above
// are copied unchecked. Always returns 1.
int Buffer_EscapeStringUnvalidated(JsonEncoder *encoder, const char *start, const char *end);

// ASCII-only escaping of [start, end) at outCursor: multi-byte UTF-8 sequences
// become \u escapes. Returns 0 on malformed input, with the message and object
// recorded and outCursor after the text of the bytes before the bad sequence.
int Buffer_EscapeStringValidated(void *object, JsonEncoder *encoder, const char *start,
                                 const char *end);

// Writes the four lowercase hex digits of the low 16 bits of value at out.
void Buffer_AppendShortHexUnchecked(char *out, unsigned value);

// Spaces per level of the indented layout: indentWidth when positive; 0
// (the compact layout, no line feeds) otherwise.
inline size_t indent_width(const JsonEncoder *encoder)
{
    return encoder->indentWidth > 0 ? static_cast<size_t>(encoder->indentWidth) : 0;
}

// level x indent spaces at out, nothing for a level of 0 or below; the room
// is reserved by the caller. Gives the end of the spaces.
inline char *write_indent(char *out, size_t indent, int level)
{
    if (level > 0) {
        const size_t n = static_cast<size_t>(level) * indent;
        std::memset(out, ' ', n);
        out += n;
    }
    return out;
}

}  // namespace vormak

#endif
