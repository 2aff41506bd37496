// Python values to blob fields through the library's writers (dumps).
#include <cstring>

#include "extension.h"

namespace vormak_py {
namespace {

uint32_t padded(std::size_t n)
{
    return static_cast<uint32_t>((n + 3) & ~std::size_t{3});
}

// A container being written: the Python object, where its iteration stands,
// the offset its close needs and whether it is a table.
struct Open {
    PyObject *obj;
    Py_ssize_t pos;
    blob_offset offset;
    bool table;
};

class Writer {
public:
    explicit Writer(PyObject *module) : module_(module) { blob_init(&b_, nullptr, 0); }
    ~Writer()
    {
        blob_free(&b_);
        PyMem_Free(open_);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool put(PyObject *value);
    PyObject *image() const
    {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(b_.buf),
                                         blob_field_raw_len(b_.buf));
    }

private:
    bool put_item(PyObject *v);
    bool put_scalar(PyObject *v);
    bool put_text(PyObject *s, bool key);
    bool put_binary(PyObject *v);
    bool open_container(PyObject *v, bool table);
    bool step(Open *top);
    bool written(const blob_field *field, std::size_t needed);
    bool refused(std::size_t needed);
    PyObject *encode_error() const { return state_of(module_)->encode_error; }

    PyObject *module_;
    blob b_;
    Open *open_ = nullptr;  // kMaxNesting entries, allocated with the first container
    int depth_ = 0;
};

// The error for an append of `needed` bytes that the library refused: the
// size limit when it would be reached, else memory.
bool Writer::refused(std::size_t needed)
{
    if (blob_field_raw_len(b_.buf) + needed >= BLOB_MAX_SIZE)
        PyErr_Format(encode_error(),
                     "the blob image would reach %d bytes, the largest a blob can hold",
                     BLOB_MAX_SIZE);
    else
        PyErr_SetString(PyExc_MemoryError, "the blob buffer cannot grow");
    return false;
}

bool Writer::written(const blob_field *field, std::size_t needed)
{
    return field ? true : refused(needed);
}

// A STRING: the UTF-8 text, which may hold no NUL (it would end the string).
bool Writer::put_text(PyObject *s, bool key)
{
    Py_ssize_t len;
    const char *utf8 = PyUnicode_AsUTF8AndSize(s, &len);
    if (!utf8)
        return false;
    if (std::memchr(utf8, 0, static_cast<std::size_t>(len))) {
        if (key)
            PyErr_Format(encode_error(),
                         "table key %R holds NUL, which would end it: blob strings end at NUL", s);
        else
            PyErr_SetString(encode_error(),
                            "str holds NUL, which would end it: blob strings end at NUL");
        return false;
    }
    return written(blob_put_string(&b_, utf8), 4 + padded(static_cast<std::size_t>(len) + 1));
}

bool Writer::put_binary(PyObject *v)
{
    Buffer data;
    // A memoryview that is not contiguous is copied in C order first, as
    // bytes(view) does.
    PyObject *copy = nullptr;
    if (PyMemoryView_Check(v) && !PyBuffer_IsContiguous(PyMemoryView_GET_BUFFER(v), 'C')) {
        if (!(copy = PyBytes_FromObject(v)))
            return false;
        v = copy;
    }
    bool ok = data.open(v);
    if (ok) {
        if (data.size() >= BLOB_MAX_SIZE)  // also keeps the length within uint32_t
            ok = refused(data.size());
        else
            ok = written(blob_put_binary(&b_, data.size() ? data.bytes() : nullptr,
                                         static_cast<uint32_t>(data.size())),
                         4 + padded(data.size()));
    }
    Py_XDECREF(copy);
    return ok;
}

// A value that is no container; TypeError for a type with no field.
bool Writer::put_scalar(PyObject *v)
{
    if (PyFloat_CheckExact(v))
        return written(blob_put_real(&b_, PyFloat_AS_DOUBLE(v)), 12);
    if (PyUnicode_CheckExact(v))
        return put_text(v, false);
    if (v == Py_None || PyBool_Check(v))
        return written(blob_put_bool(&b_, v == Py_True), 8);
    if (PyLong_Check(v)) {
        int overflow;
        const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow) {
            PyErr_Format(PyExc_OverflowError,
                         "int %R is outside the signed 64-bit range of blob integers", v);
            return false;
        }
        if (n == -1 && PyErr_Occurred())
            return false;
        return written(blob_put_int(&b_, n), 12);
    }
    if (PyFloat_Check(v))
        return written(blob_put_real(&b_, PyFloat_AS_DOUBLE(v)), 12);
    if (PyUnicode_Check(v))
        return put_text(v, false);
    if (PyBytes_Check(v) || PyByteArray_Check(v) || PyMemoryView_Check(v))
        return put_binary(v);
    PyErr_Format(PyExc_TypeError, "a %.100s cannot be stored in a blob", Py_TYPE(v)->tp_name);
    return false;
}

bool Writer::open_container(PyObject *v, bool table)
{
    for (int i = 0; i < depth_; ++i) {
        if (open_[i].obj == v) {
            PyErr_SetString(encode_error(),
                            "a container holds itself: no blob can hold that value");
            return false;
        }
    }
    if (depth_ == kMaxNesting) {
        PyErr_Format(encode_error(), "nested deeper than %d containers", kMaxNesting);
        return false;
    }
    if (!open_ && !(open_ = static_cast<Open *>(PyMem_Malloc(sizeof(Open) * kMaxNesting)))) {
        PyErr_NoMemory();
        return false;
    }
    const blob_offset offset = table ? blob_open_table(&b_) : blob_open_array(&b_);
    if (offset < 0)
        return refused(4);
    open_[depth_++] = Open{v, 0, offset, table};
    return true;
}

bool Writer::put_item(PyObject *v)
{
    if (PyDict_Check(v))
        return open_container(v, true);
    if (PyList_Check(v) || PyTuple_Check(v))
        return open_container(v, false);
    return put_scalar(v);
}

// Writes the next item of the innermost container (a key and its value for
// a dict), or closes the container when none is left. Nothing here runs
// Python code, so the containers cannot change while they are written.
bool Writer::step(Open *top)
{
    if (top->table) {
        PyObject *key, *value;
        if (PyDict_Next(top->obj, &top->pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "table keys must be str, not %.100s (%R)",
                             Py_TYPE(key)->tp_name, key);
                return false;
            }
            return put_text(key, true) && put_item(value);
        }
        blob_close_table(&b_, top->offset);
    } else {
        PyObject *seq = top->obj;
        const Py_ssize_t n = PyList_Check(seq) ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq);
        if (top->pos < n) {
            PyObject *item = PyList_Check(seq) ? PyList_GET_ITEM(seq, top->pos)
                                               : PyTuple_GET_ITEM(seq, top->pos);
            ++top->pos;
            return put_item(item);
        }
        blob_close_array(&b_, top->offset);
    }
    --depth_;
    return true;
}

// Appends value and everything in it, without recursion: the nesting limit
// is the blob's (kMaxNesting containers), not Python's.
bool Writer::put(PyObject *value)
{
    if (!put_item(value))
        return false;
    while (depth_ > 0)
        if (!step(&open_[depth_ - 1]))
            return false;
    return true;
}

}  // namespace

PyObject *image_of(PyObject *module, PyObject *obj)
{
    Writer writer(module);
    if (!writer.put(obj))
        return nullptr;
    return writer.image();
}

}  // namespace vormak_py
