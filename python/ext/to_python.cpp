// Fields of a checked image to Python values (loads, find).
#include <cstring>

#include "extension.h"

namespace vormak_py {
namespace {

// A STRING's text up to its first NUL; invalid UTF-8 becomes U+FFFD (each
// maximal ill-formed subsequence once, as Python's "replace" does).
PyObject *text_of(const blob_field *f)
{
    const char *s = blob_field_get_string(f);
    return PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(std::strlen(s)), "replace");
}

// The value of a field that is no container.
PyObject *scalar_of(const blob_field *f, int type)
{
    switch (type) {
    case BLOB_FIELD_INT8:
    case BLOB_FIELD_INT16:
    case BLOB_FIELD_INT32:
    case BLOB_FIELD_INT64: return PyLong_FromLongLong(blob_field_get_int(f));
    case BLOB_FIELD_FLOAT32:
    case BLOB_FIELD_FLOAT64: return PyFloat_FromDouble(blob_field_get_real(f));
    case BLOB_FIELD_STRING: return text_of(f);
    default:  // BINARY: the check lets no other type through
        return PyBytes_FromStringAndSize(static_cast<const char *>(blob_field_data(f)),
                                         blob_field_data_len(f));
    }
}

// A container being read: its field, the value being filled, the next child
// and, in a dict, the key waiting for its value (nullptr when none waits).
struct Frame {
    const blob_field *field;
    const blob_field *child;
    PyObject *out;
    PyObject *key;
    bool table;
};

// Begins a container: a dict for a TABLE, a list for an ARRAY. A TABLE with a
// key that is no STRING becomes a list of all its children when that key is
// met (restart_as_list), as its JSON text writes it.
bool begin(Frame *frame, const blob_field *f, int type)
{
    frame->field = f;
    frame->child = blob_field_first_child(f);
    frame->key = nullptr;
    frame->table = type == BLOB_FIELD_TABLE;
    frame->out = frame->table ? PyDict_New() : PyList_New(0);
    return frame->out != nullptr;
}

bool restart_as_list(Frame *frame)
{
    Py_CLEAR(frame->key);
    Py_DECREF(frame->out);
    frame->table = false;
    frame->child = blob_field_first_child(frame->field);
    frame->out = PyList_New(0);
    return frame->out != nullptr;
}

// Hands a finished item to the container; steals item.
bool add(Frame *frame, PyObject *item)
{
    int status;
    if (frame->table) {
        status = PyDict_SetItem(frame->out, frame->key, item);
        Py_CLEAR(frame->key);
    } else {
        status = PyList_Append(frame->out, item);
    }
    Py_DECREF(item);
    return status == 0;
}

// A lone last key of a table maps to None.
bool finish(Frame *frame)
{
    if (!frame->key)
        return true;
    Py_INCREF(Py_None);
    return add(frame, Py_None);
}

void release(Frame *frames, int depth)
{
    for (int i = 0; i < depth; ++i) {
        Py_XDECREF(frames[i].key);
        Py_XDECREF(frames[i].out);
    }
}

// Reads the tree below a container without recursion: a checked image
// nests at most kMaxNesting containers below its root, the root's frame
// included in the bound.
PyObject *container_of(const blob_field *f, int type, Frame *frames)
{
    int depth = 0;
    if (!begin(&frames[depth++], f, type))
        return nullptr;
    for (;;) {
        Frame *top = &frames[depth - 1];
        const blob_field *child = top->child;
        if (!child) {
            if (!finish(top))
                break;
            PyObject *done = top->out;
            top->out = nullptr;
            if (--depth == 0)
                return done;
            if (!add(&frames[depth - 1], done))
                break;
            continue;
        }
        const int child_type = blob_field_type(child);
        if (top->table && !top->key) {
            if (child_type != BLOB_FIELD_STRING) {
                if (!restart_as_list(top))
                    break;
                continue;
            }
            top->child = blob_field_next_child(top->field, child);
            if (!(top->key = text_of(child)))
                break;
            continue;
        }
        top->child = blob_field_next_child(top->field, child);
        if (child_type == BLOB_FIELD_ARRAY || child_type == BLOB_FIELD_TABLE) {
            if (!begin(&frames[depth++], child, child_type))
                break;
            continue;
        }
        PyObject *item = scalar_of(child, child_type);
        if (!item || !add(top, item))
            break;
    }
    release(frames, depth);
    return nullptr;
}

}  // namespace

PyObject *value_of(const blob_field *field)
{
    const int type = blob_field_type(field);
    if (type != BLOB_FIELD_ARRAY && type != BLOB_FIELD_TABLE)
        return scalar_of(field, type);
    // The root's own level and the levels below it.
    auto *frames = static_cast<Frame *>(PyMem_Malloc(sizeof(Frame) * (kMaxNesting + 2)));
    if (!frames)
        return PyErr_NoMemory();
    PyObject *value = container_of(field, type, frames);
    PyMem_Free(frames);
    return value;
}

}  // namespace vormak_py
