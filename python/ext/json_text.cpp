// JSON text to blob images and back, through the library's conversions.
#include <cstdlib>
#include <cstring>

#include "extension.h"
#include "text_place.h"

namespace vormak_py {
namespace {

class OwnedBlob {
public:
    OwnedBlob() { blob_init(&b_, nullptr, 0); }
    ~OwnedBlob() { blob_free(&b_); }
    OwnedBlob(const OwnedBlob &) = delete;
    OwnedBlob &operator=(const OwnedBlob &) = delete;
    blob *get() { return &b_; }

private:
    blob b_;
};

// Raises DecodeError(message, offset, line, column).
PyObject *refuse(PyObject *module, const char *message, vormak::TextPlace place)
{
    PyObject *error = PyObject_CallFunction(state_of(module)->decode_error, "sIII", message,
                                            place.offset, place.line, place.column);
    if (error) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error)), error);
        Py_DECREF(error);
    }
    return nullptr;
}

// The same for the byte at `at`, placed as the library places its own.
PyObject *refuse_at(PyObject *module, const char *message, const char *text, std::size_t length,
                    const char *at)
{
    return refuse(module, message, vormak::text_place(text, length, at));
}

// The first \u0000 escape of a JSON text the decoder accepted, or nullptr.
// In an accepted text every backslash is inside a string, so a backslash
// starts an escape exactly when an even number of backslashes precede it.
const char *escaped_nul(const char *text, std::size_t length)
{
    static constexpr char kEscape[] = "\\u0000";
    const std::size_t n = sizeof kEscape - 1;
    const char *end = text + length;
    for (const char *p = text; static_cast<std::size_t>(end - p) >= n; ++p) {
        p = static_cast<const char *>(memmem(p, static_cast<std::size_t>(end - p), kEscape, n));
        if (!p)
            return nullptr;
        std::size_t run = 0;
        while (p - run > text && p[-1 - static_cast<std::ptrdiff_t>(run)] == '\\')
            ++run;
        if (run % 2 == 0)
            return p;
    }
    return nullptr;
}

}  // namespace

PyObject *image_of_json(PyObject *module, PyObject *text)
{
    // A bytes object always has a NUL after its bytes, as the parser needs.
    const char *data = PyBytes_AS_STRING(text);
    const auto length = static_cast<std::size_t>(PyBytes_GET_SIZE(text));
    // The library reads a text up to its first NUL byte: one inside would
    // cut the text short.
    if (const void *nul = std::memchr(data, 0, length))
        return refuse_at(module, "NUL byte in JSON text", data, length,
                         static_cast<const char *>(nul));
    OwnedBlob b;
    blob_json_error err;
    if (!blob_put_json_ex(b.get(), data, &err)) {
        if (err.line == 0) {
            // An append failed: memory ran out, or the root reached its limit.
            PyErr_Format(state_of(module)->encode_error,
                         "the document does not fit in a blob (below %d bytes), "
                         "or memory ran out",
                         BLOB_MAX_SIZE);
            return nullptr;
        }
        return refuse(module, err.message, vormak::TextPlace{err.offset, err.line, err.column});
    }
    // A blob string ends at its first NUL: a key or string holding U+0000
    // would be cut there (and two keys could become one), as dumps refuses.
    if (const char *nul = escaped_nul(data, length))
        return refuse_at(module,
                         "string holding U+0000, which would end it: blob strings end at NUL", data,
                         length, nul);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(b.get()->buf),
                                     blob_field_raw_len(b.get()->buf));
}

PyObject *json_of(const blob_field *field, unsigned flags)
{
    char *text = blob_field_to_json_opts(field, flags);
    if (!text)
        return PyErr_NoMemory();
    // The exact text is valid UTF-8; the default text passes string bytes
    // through, so invalid UTF-8 there becomes U+FFFD as in loads.
    PyObject *s = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
    std::free(text);
    return s;
}

}  // namespace vormak_py
