// blob_put_json_from_file and blob_put_json_from_file_ex: a JSON file read
// whole into memory with POSIX calls (open, lseek, read), then decoded as
// blob_put_json decodes a text.
#include "vormak/blob_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "json_messages.h"
#include "json_to_blob_internal.h"
#include "vormak/blob.h"

namespace {

// Largest JSON file blob_put_json_from_file reads, in bytes.
constexpr off_t kMaxJsonFileSize = 1000000;

// The ways a file fails before its text is decoded (blob_json_error's
// message, json_messages.h). Callers match these texts as they stand.
using namespace vormak::blob_json_messages;

// Why the length of the open file fd is refused. A directory opens, and
// seeks to a length of the file system's choosing; it is named as what it
// is. Only asked on the failure path.
const char *length_fault(int fd, const char *fault)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? kDirectory : fault;
}

// Closes fd keeping errno as the failure before it left it; gives 0.
int close_failed(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
    return 0;
}

using vormak::put_json_text;
using vormak::set_error;

// Both entry points; quiet for the _ex call.
int put_json_file(blob *b, const char *path, blob_json_error *err, bool quiet)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        set_error(err, kCannotOpen);
        return 0;
    }
    off_t len = lseek(fd, 0, SEEK_END);
    if (len < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        set_error(err, length_fault(fd, kLengthUnknown));
        return close_failed(fd);
    }
    if (len > kMaxJsonFileSize) {
        set_error(err, length_fault(fd, kTooLarge));
        return close_failed(fd);
    }
    auto n = static_cast<size_t>(len);
    auto *text = static_cast<char *>(std::calloc(n + 1, 1));
    if (!text) {
        set_error(err, kNoTextMemory);
        return close_failed(fd);
    }
    ssize_t got = read(fd, text, n);
    close_failed(fd);
    // Any read that did not bring the whole file is refused. (A failed or
    // empty read of a non-empty file leaves an empty text, which the
    // decoder would reject without touching the blob: refusing it here
    // gives the same result.) An empty file is an empty text.
    if (n > 0 && (got < 0 || static_cast<size_t>(got) != n)) {
        std::free(text);
        set_error(err, kReadFailed);
        return 0;
    }
    // The text ends at its first NUL byte, as blob_put_json reads it.
    int ok = put_json_text(b, text, std::strlen(text), err, quiet);
    std::free(text);
    return ok;
}

}  // namespace

int blob_put_json_from_file_ex(struct blob *b, const char *path, struct blob_json_error *err)
{
    return put_json_file(b, path, err, true);
}

int blob_put_json_from_file(struct blob *b, const char *path)
{
    return put_json_file(b, path, nullptr, false);
}
