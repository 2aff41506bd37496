// The text accumulator: a heap text that grows as pieces are appended, with
// a failed state that takes every append after a growth failed. The
// blob-to-JSON writer builds its text in one. Internal to the library.
#ifndef VORMAK_SRC_TEXT_BUF_H
#define VORMAK_SRC_TEXT_BUF_H

#include <cstddef>
#include <cstdint>

#include "text_toolkit.h"

namespace vormak {

// A text of `used` bytes and no terminating NUL in a block of `alloc`;
// 0 <= used <= alloc.
//
// The failed state (a growth failed) is `failed` set, with `text` released
// and `alloc` and `used` at 0: every later append then takes the growth path,
// which sees the flag, appends nothing and returns 0. A null `text` alone is
// no failure: the first block of an empty text may legitimately be null.
struct text_buf {
    int32_t alloc;
    int32_t used;
    char *text;
    bool failed;
};

// Grows `text` by half its size, and at least to alloc + len + 16 (a size
// above INT32_MAX fails); or enters (or stays in) the failed state and
// returns 0. Growing by a factor keeps a text linear to build even where
// every realloc copies the block.
int text_grow(text_buf *out, int64_t len);

// Growth path of text_puts: text_grow, then the append.
int text_puts_grow(text_buf *out, const char *src, int len);

// Appends len bytes of src. 1 when appended or when len <= 0, 0 on failure.
// The text grows when used + len reaches alloc, so the last byte is never
// filled without growing.
inline int text_puts(text_buf *out, const char *src, int len)
{
    if (len <= 0)
        return 1;
    if (out->used + len >= out->alloc)
        return text_puts_grow(out, src, len);
    copy_bytes(out->text + out->used, src, static_cast<size_t>(len));
    out->used += len;
    return 1;
}

}  // namespace vormak

#endif
