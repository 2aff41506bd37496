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

// The items of the lists being read, innermost last: a list is made at its
// end, of exactly its items, so that no pass counts them first and no list
// grows.
class Items {
public:
    Items() = default;
    ~Items()
    {
        for (std::size_t i = 0; i < size_; ++i)
            Py_DECREF(items_[i]);
        PyMem_Free(items_);
    }
    Items(const Items &) = delete;
    Items &operator=(const Items &) = delete;

    std::size_t size() const { return size_; }

    // Steals item; false with MemoryError (item released) when full.
    bool push(PyObject *item)
    {
        if (size_ == capacity_ && !grow()) {
            Py_DECREF(item);
            return false;
        }
        items_[size_++] = item;
        return true;
    }

    // A list of the items from `base` on, which leave the stack.
    PyObject *take_list(std::size_t base)
    {
        PyObject *list = PyList_New(static_cast<Py_ssize_t>(size_ - base));
        if (!list)
            return nullptr;
        for (std::size_t i = base; i < size_; ++i)
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i - base), items_[i]);
        size_ = base;
        return list;
    }

private:
    bool grow()
    {
        const std::size_t capacity = capacity_ ? capacity_ * 2 : 256;
        auto *items =
            static_cast<PyObject **>(PyMem_Realloc(items_, capacity * sizeof(PyObject *)));
        if (!items) {
            PyErr_NoMemory();
            return false;
        }
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    PyObject **items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A container being read: its field and next child; for a TABLE the dict
// being filled and the key waiting for its value (nullptr when none waits);
// for an ARRAY where its items begin on the stack.
struct Frame {
    const blob_field *field;
    const blob_field *child;
    PyObject *dict;
    PyObject *key;
    std::size_t base;
};

// Reads a tree without recursion: a checked image nests at most kMaxNesting
// containers below its root, the root's own level included in the bound.
class Reader {
public:
    Reader() = default;
    ~Reader()
    {
        for (int i = 0; i < depth_; ++i) {
            Py_XDECREF(frames_[i].key);
            Py_XDECREF(frames_[i].dict);
        }
        PyMem_Free(frames_);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    PyObject *container_of(const blob_field *f, int type);

private:
    bool begin(const blob_field *f, int type);
    bool restart_as_list(Frame *frame);
    bool add(PyObject *item);
    PyObject *finish(Frame *frame);

    Frame *frames_ = nullptr;
    int depth_ = 0;
    Items items_;
    KeyCache keys_;
};

// Begins a container: a dict for a TABLE, a list for an ARRAY. A TABLE with a
// key that is no STRING becomes a list of all its children when that key is
// met (restart_as_list), as its JSON text writes it.
bool Reader::begin(const blob_field *f, int type)
{
    Frame *frame = &frames_[depth_++];
    *frame = Frame{f, blob_field_first_child(f), nullptr, nullptr, items_.size()};
    if (type == BLOB_FIELD_TABLE && !(frame->dict = PyDict_New()))
        return false;
    return true;
}

bool Reader::restart_as_list(Frame *frame)
{
    Py_CLEAR(frame->key);
    Py_CLEAR(frame->dict);
    frame->child = blob_field_first_child(frame->field);
    return true;
}

// Hands a finished item to the innermost container; steals item.
bool Reader::add(PyObject *item)
{
    Frame *top = &frames_[depth_ - 1];
    if (!top->dict)
        return items_.push(item);
    const int status = PyDict_SetItem(top->dict, top->key, item);
    Py_CLEAR(top->key);
    Py_DECREF(item);
    return status == 0;
}

// The value of a container whose children are all read; a lone last key of
// a table maps to None.
PyObject *Reader::finish(Frame *frame)
{
    if (!frame->dict)
        return items_.take_list(frame->base);
    if (frame->key) {
        Py_INCREF(Py_None);
        if (!add(Py_None))
            return nullptr;
    }
    PyObject *dict = frame->dict;
    frame->dict = nullptr;
    return dict;
}

PyObject *Reader::container_of(const blob_field *f, int type)
{
    frames_ = static_cast<Frame *>(PyMem_Malloc(sizeof(Frame) * (kMaxNesting + 2)));
    if (!frames_)
        return PyErr_NoMemory();
    if (!begin(f, type))
        return nullptr;
    for (;;) {
        Frame *top = &frames_[depth_ - 1];
        const blob_field *child = top->child;
        if (!child) {
            PyObject *done = finish(top);
            if (!done)
                return nullptr;
            if (--depth_ == 0)
                return done;
            if (!add(done))
                return nullptr;
            continue;
        }
        const int child_type = blob_field_type(child);
        if (top->dict && !top->key) {
            if (child_type != BLOB_FIELD_STRING) {
                restart_as_list(top);
                continue;
            }
            top->child = blob_field_next_child(top->field, child);
            if (!(top->key = keys_.key_of(child)))
                return nullptr;
            continue;
        }
        top->child = blob_field_next_child(top->field, child);
        if (child_type == BLOB_FIELD_ARRAY || child_type == BLOB_FIELD_TABLE) {
            if (!begin(child, child_type))
                return nullptr;
            continue;
        }
        PyObject *item = scalar_of(child, child_type);
        if (!item || !add(item))
            return nullptr;
    }
}

}  // namespace

// The cyclic garbage collector held off while a tree is read. No Python
// code runs until the read ends, so no cycle of garbage can form meanwhile:
// the collections that the new lists would set off (one per 700) only
// traverse those lists, again and again, about two thirds of the time of a
// large read. The collector's own state is restored at the end. Where
// threads run without the interpreter lock, another thread could switch it
// meanwhile, so there it is left alone.
class CollectorPause {
public:
#if PY_VERSION_HEX >= 0x030A0000 && !defined(Py_GIL_DISABLED)
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause()
    {
        if (was_enabled_)
            PyGC_Enable();
    }

private:
    bool was_enabled_;
#else
    CollectorPause() = default;
#endif
public:
    CollectorPause(const CollectorPause &) = delete;
    CollectorPause &operator=(const CollectorPause &) = delete;
};

PyObject *value_of(const blob_field *field)
{
    const int type = blob_field_type(field);
    if (type != BLOB_FIELD_ARRAY && type != BLOB_FIELD_TABLE)
        return scalar_of(field, type);
    CollectorPause pause;
    Reader reader;
    return reader.container_of(field, type);
}

}  // namespace vormak_py
