// Big-endian loads and stores on byte pointers, independent of host order and
// alignment, for the blob format; the little-endian word load of the text
// scans; and the host-order load of short copies. The library's only
// byte-order and unaligned-load helpers.
//
// Each is one unaligned access (memcpy) and, on a little-endian host, one
// byte swap: the compilers do not always merge four byte stores into one when
// part of the value is a constant, as a field header's type byte is.
#ifndef VORMAK_SRC_BYTE_ORDER_H
#define VORMAK_SRC_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

namespace vormak {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint16_t host_to_be(uint16_t v)
{
    return v;
}
inline uint32_t host_to_be(uint32_t v)
{
    return v;
}
inline uint64_t host_to_be(uint64_t v)
{
    return v;
}
inline uint32_t host_to_le(uint32_t v)
{
    return __builtin_bswap32(v);
}
inline uint64_t host_to_le(uint64_t v)
{
    return __builtin_bswap64(v);
}
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint16_t host_to_be(uint16_t v)
{
    return __builtin_bswap16(v);
}
inline uint32_t host_to_be(uint32_t v)
{
    return __builtin_bswap32(v);
}
inline uint64_t host_to_be(uint64_t v)
{
    return __builtin_bswap64(v);
}
inline uint32_t host_to_le(uint32_t v)
{
    return v;
}
inline uint64_t host_to_le(uint64_t v)
{
    return v;
}
#else
#error "byte_order.h: the host's byte order is neither big- nor little-endian"
#endif

// The swap is its own inverse: big-endian to host is the same operation.
template <typename Word>
inline Word load_be(const void *p)
{
    Word v;
    std::memcpy(&v, p, sizeof v);
    return host_to_be(v);
}

template <typename Word>
inline void store_be(void *p, Word v)
{
    v = host_to_be(v);
    std::memcpy(p, &v, sizeof v);
}

inline uint16_t load_be16(const void *p)
{
    return load_be<uint16_t>(p);
}
inline uint32_t load_be32(const void *p)
{
    return load_be<uint32_t>(p);
}
inline uint64_t load_be64(const void *p)
{
    return load_be<uint64_t>(p);
}
inline void store_be16(void *p, uint16_t v)
{
    store_be<uint16_t>(p, v);
}
inline void store_be32(void *p, uint32_t v)
{
    store_be<uint32_t>(p, v);
}
inline void store_be64(void *p, uint64_t v)
{
    store_be<uint64_t>(p, v);
}

// The sizeof(Word) bytes at p as a Word in host order, for moving and
// testing bytes through registers where their order does not matter.
template <typename Word>
inline Word load_host(const void *p)
{
    Word v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The eight (four) bytes at p as a word with the first byte in the low bits.
inline uint64_t load_le64(const void *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return host_to_le(v);
}

inline uint32_t load_le32(const void *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return host_to_le(v);
}

}  // namespace vormak

#endif
