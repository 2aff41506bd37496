/* Input of the vormak tool: a whole file or standard input in memory, taken
 * either as a blob image (checked before anything reads it) or as JSON text
 * (parsed into a blob, with syntax errors reported by line and column).
 *
 * Every failing function here has already written its message on standard
 * error when it returns; the caller only picks the exit status.
 */
#ifndef VORMAK_TOOL_INPUT_H
#define VORMAK_TOOL_INPUT_H

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "vormak/vormak.h"

namespace tool {

/* Largest input read for JSON text. A JSON text has no fixed relation to the
   size of its blob (whitespace, long numbers), so the bound only keeps the
   tool from reading an endless stream into memory. */
constexpr std::size_t kMaxTextSize = std::size_t{1} << 28;

/* A blob image is one root field, whose length stays below BLOB_MAX_SIZE. */
constexpr std::size_t kMaxImageSize = BLOB_MAX_SIZE;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

/* The bytes of one input: `size` bytes at `data`, followed by a NUL byte
   and zero bytes up to at least 8 bytes in all. */
struct Input {
    std::unique_ptr<char, FreeDeleter> data;
    std::size_t size = 0;
    const char *name = nullptr; /* the file name, or "<stdin>" */
};

/* Reads the file at `path`, or standard input when `path` is null or "-",
   refusing more than `limit` bytes and an empty input ("empty input"). */
bool read_input(const char *path, std::size_t limit, Input *in);

/* The root field of `in` when it is exactly one well-formed root field (an
   ARRAY that passes blob_field_check and fills the input); otherwise null,
   with the reason on standard error. */
const blob_field *checked_image(const Input &in);

/* True when `in` is to be taken as a blob image rather than JSON text: it
   begins with the root's type byte and holds a NUL byte, which JSON text
   never does. Whether the image is well-formed is checked_image's business. */
bool looks_like_image(const Input &in);

/* A blob made from JSON text: the document is the root's one child. */
class JsonBlob {
public:
    JsonBlob();
    ~JsonBlob();
    JsonBlob(const JsonBlob &) = delete;
    JsonBlob &operator=(const JsonBlob &) = delete;

    /* Parses the whole of `in`; on failure reports the decoder's message with
       the line and column of its position and returns false. */
    bool parse(const Input &in);
    const blob_field *root() const { return blob_.buf; }

private:
    blob blob_;
};

/* Reports a failed write to standard output; returns the exit status. */
int finish_output();

}  // namespace tool

#endif
