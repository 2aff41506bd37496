// Big-endian loads and stores on byte pointers, independent of host order and
// alignment. The blob format's only byte-order helpers.
#ifndef VORMAK_SRC_BYTE_ORDER_H
#define VORMAK_SRC_BYTE_ORDER_H

#include <cstdint>

namespace vormak {

inline uint16_t load_be16(const void *p)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t load_be32(const void *p)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

inline uint64_t load_be64(const void *p)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return (uint64_t{load_be32(b)} << 32) | load_be32(b + 4);
}

inline void store_be16(void *p, uint16_t v)
{
    auto *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v >> 8);
    b[1] = static_cast<unsigned char>(v);
}

inline void store_be32(void *p, uint32_t v)
{
    auto *b = static_cast<unsigned char *>(p);
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

inline void store_be64(void *p, uint64_t v)
{
    auto *b = static_cast<unsigned char *>(p);
    store_be32(b, static_cast<uint32_t>(v >> 32));
    store_be32(b + 4, static_cast<uint32_t>(v));
}

}  // namespace vormak

#endif
