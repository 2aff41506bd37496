// The text accumulator's growth.
#include "text_buf.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace vormak {

// Enlarges the block, sizing it in 64 bits, and releases it on failure; text_puts_grow copies only
// once that has succeeded.
int text_grow(text_buf *out, int64_t len)
{
    if (out->failed)
        return 0;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const int64_t need = int64_t{out->alloc} + len + 16;
    int64_t size = int64_t{out->alloc} + out->alloc / 2;
    if (size > kMax)
        size = kMax;
    // This can lift a capped size past kMax again, which skips realloc below. With alloc 0 and len
    // 5, size becomes 21.
    if (size < need)
        size = need;
    void *grown = size <= kMax ? std::realloc(out->text, static_cast<size_t>(size)) : nullptr;
    if (!grown) {
        // A failed or skipped realloc leaves the old block allocated.
        std::free(out->text);
        out->text = nullptr;
        out->alloc = 0;
        out->used = 0;
        out->failed = true;
        return 0;
    }
    out->text = static_cast<char *>(grown);
    out->alloc = static_cast<int32_t>(size);
    return 1;
}

int text_puts_grow(text_buf *out, const char *src, int len)
{
    if (!text_grow(out, len))
        return 0;
    // src must not point into the old text, which realloc may have moved.
    std::memcpy(out->text + out->used, src, static_cast<size_t>(len));
    out->used += len;
    return 1;
}

}  // namespace vormak
