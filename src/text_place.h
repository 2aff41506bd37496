// Where in a text a decoder failure lies: the byte offset, 1-based line and
// 1-based column (counted in bytes) of the byte that the decoder's
// errorPosition names. The one place that turns a decoder position into a
// place in the text; the library's error record and the vormak tool both
// use it.
#ifndef VORMAK_SRC_TEXT_PLACE_H
#define VORMAK_SRC_TEXT_PLACE_H

#include <cstddef>
#include <cstdint>

namespace vormak {

struct TextPlace {
    uint32_t offset;
    uint32_t line;
    uint32_t column;
};

// The place of the byte at position in the length bytes at text. A failure
// on the text's first byte is reported one byte before the text; that counts
// as the first byte. A position past the text counts as the byte after it
// (the NUL). Compared as integers, since the position may lie outside the
// text. Offsets stay below 2^32: texts are at most a few hundred megabytes.
inline TextPlace text_place(const char *text, size_t length, const char *position)
{
    const auto start = reinterpret_cast<uintptr_t>(text);
    const auto at = reinterpret_cast<uintptr_t>(position);
    size_t offset = at < start ? 0 : at - start;
    if (offset > length)
        offset = length;
    TextPlace place{static_cast<uint32_t>(offset), 1, 1};
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
        } else {
            ++place.column;
        }
    }
    return place;
}

}  // namespace vormak

#endif
