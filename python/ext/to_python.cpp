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

// Table keys repeat (each record of a list has the same ones): the ASCII
// keys read during one call are kept by their bytes, so that a repeated key
// is the same str, its hash computed once.
class KeyCache {
public:
    KeyCache() = default;
    ~KeyCache()
    {
        for (PyObject *key : slots_)
            Py_XDECREF(key);
    }
    KeyCache(const KeyCache &) = delete;
    KeyCache &operator=(const KeyCache &) = delete;

    // The key a STRING field holds (new reference), as text_of reads it.
    PyObject *key_of(const blob_field *f);

private:
    static constexpr std::size_t kSlots = 256;
    static constexpr std::size_t kLongest = 64;  // longer keys are not kept
    PyObject *slots_[kSlots] = {};
};

PyObject *KeyCache::key_of(const blob_field *f)
{
    const char *s = blob_field_get_string(f);
    const std::size_t n = std::strlen(s);
    if (n > kLongest)
        return PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(n), "replace");
    uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < n; ++i)
        hash = (hash ^ static_cast<unsigned char>(s[i])) * 16777619u;
    PyObject *&slot = slots_[(hash ^ hash >> 16) % kSlots];
    // Only ASCII keys are kept, whose characters are their bytes.
    if (slot && static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot)) == n &&
        std::memcmp(PyUnicode_1BYTE_DATA(slot), s, n) == 0) {
        Py_INCREF(slot);
        return slot;
    }
    PyObject *key = PyUnicode_DecodeUTF8(s, static_cast<Py_ssize_t>(n), "replace");
    if (key && PyUnicode_IS_ASCII(key)) {
        Py_INCREF(key);
        Py_XSETREF(slot, key);
    }
    return key;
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
// and, in a dict, the key waiting for its value (nullptr when none waits); in
// a list, the next index.
struct Frame {
    const blob_field *field;
    const blob_field *child;
    PyObject *out;
    PyObject *key;
    Py_ssize_t index;
    bool table;
};

// A list of as many items as the container has children, filled in place.
PyObject *list_for(const blob_field *f)
{
    Py_ssize_t n = 0;
    for (const blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c))
        ++n;
    return PyList_New(n);
}

// Begins a container: a dict for a TABLE, a list for an ARRAY. A TABLE with a
// key that is no STRING becomes a list of all its children when that key is
// met (restart_as_list), as its JSON text writes it.
bool begin(Frame *frame, const blob_field *f, int type)
{
    frame->field = f;
    frame->child = blob_field_first_child(f);
    frame->key = nullptr;
    frame->index = 0;
    frame->table = type == BLOB_FIELD_TABLE;
    frame->out = frame->table ? PyDict_New() : list_for(f);
    return frame->out != nullptr;
}

bool restart_as_list(Frame *frame)
{
    Py_CLEAR(frame->key);
    Py_DECREF(frame->out);
    frame->table = false;
    frame->child = blob_field_first_child(frame->field);
    frame->index = 0;
    frame->out = list_for(frame->field);
    return frame->out != nullptr;
}

// Hands a finished item to the container; steals item.
bool add(Frame *frame, PyObject *item)
{
    if (!frame->table) {
        PyList_SET_ITEM(frame->out, frame->index++, item);
        return true;
    }
    const int status = PyDict_SetItem(frame->out, frame->key, item);
    Py_CLEAR(frame->key);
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
PyObject *container_of(const blob_field *f, int type, Frame *frames, KeyCache *keys)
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
            if (!(top->key = keys->key_of(child)))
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
    KeyCache keys;
    PyObject *value = container_of(field, type, frames, &keys);
    PyMem_Free(frames);
    return value;
}

}  // namespace vormak_py
