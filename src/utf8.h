// UTF-8 helpers shared by the JSON decoder, the JSON encoder and the blob
// checker. The library's only UTF-8 code.
#ifndef VORMAK_SRC_UTF8_H
#define VORMAK_SRC_UTF8_H

#include <cstddef>
#include <cstdint>

namespace vormak {

// Writes the UTF-8 encoding of code point cp (at most 0x10FFFF; surrogates are
// encoded like any other value) at out and returns the number of bytes, 1 to 4.
inline size_t utf8_encode(uint32_t cp, char *out)
{
    auto *o = reinterpret_cast<unsigned char *>(out);
    if (cp < 0x80) {
        o[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace vormak

#endif
