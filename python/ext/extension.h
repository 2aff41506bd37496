// The compiled part of the Python package (the module vormak._vormak): the
// conversions between Python values and blob images, the image check with
// the fault named, and the JSON entry points. Everything goes through the
// library's C interface; nothing here reads or writes the format by itself
// except where the interface has no call for it (naming the fault of a
// damaged image, on top of the public header readers).
//
// No C++ exception or RTTI is used: a failing function sets the Python
// exception and returns NULL (or false).
#ifndef VORMAK_PYTHON_EXTENSION_H
#define VORMAK_PYTHON_EXTENSION_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "vormak/vormak.h"

namespace vormak_py {

// The exception classes of vormak._errors, held by the module.
struct ModuleState {
    PyObject *image_error;
    PyObject *decode_error;
    PyObject *encode_error;
};

ModuleState *state_of(PyObject *module);

// Container levels below the root that blob_field_check accepts: JSON's own
// nesting limit, which dumps keeps to as well.
constexpr int kMaxNesting = JSON_DECODE_MAX_DEPTH;

// ---- Images (image.cpp) ----------------------------------------------------

// The bytes of a buffer-protocol object (bytes, bytearray, memoryview, mmap,
// array, ...) held for as long as the record lives.
class Buffer {
public:
    Buffer() = default;
    ~Buffer();
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // False with TypeError when data has no contiguous buffer.
    bool open(PyObject *data);
    const unsigned char *bytes() const { return static_cast<const unsigned char *>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Why the size bytes at data are no blob image, or nullptr for a whole image
// (a well-formed ARRAY root that covers all of them). `fault` names the kind
// ("truncated", "unknown type", ...), `offset` the field's byte offset,
// `text` the message after "not a blob image: ".
struct Fault {
    const char *kind;
    uint32_t offset;
    char text[192];
};
bool find_fault(const unsigned char *data, std::size_t size, Fault *fault);

// The root of a checked image from data; nullptr with ImageError (or
// TypeError) set otherwise. `buffer` keeps the bytes.
const blob_field *checked_root(PyObject *module, PyObject *data, Buffer *buffer);

// The root's one field when it holds exactly one (what dumps and from_json
// make), else the root itself: the array of its fields.
const blob_field *value_field(const blob_field *root);

// ---- Conversions (to_python.cpp, from_python.cpp) ----------------------------

// The Python value of a field of a checked image (new reference).
PyObject *value_of(const blob_field *field);

// The image of a root holding obj (new bytes object).
PyObject *image_of(PyObject *module, PyObject *obj);

// ---- JSON (json_text.cpp) ----------------------------------------------------

// The image of the JSON text in `text` (a bytes object).
PyObject *image_of_json(PyObject *module, PyObject *text);

// The JSON text (str) of a field, with blob_field_to_json_opts flags.
PyObject *json_of(const blob_field *field, unsigned flags);

}  // namespace vormak_py

#endif
