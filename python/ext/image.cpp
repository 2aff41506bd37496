// Blob images from Python objects: the buffer held, the check, and the fault
// named when the check fails.
#include <cstdarg>
#include <cstdio>

#include "extension.h"

namespace vormak_py {

Buffer::~Buffer()
{
    if (held_)
        PyBuffer_Release(&view_);
}

bool Buffer::open(PyObject *data)
{
    if (PyObject_GetBuffer(data, &view_, PyBUF_SIMPLE) != 0) {
        PyErr_Format(PyExc_TypeError, "a blob image is a bytes-like object, not %.100s",
                     Py_TYPE(data)->tp_name);
        return false;
    }
    held_ = true;
    return true;
}

namespace {

constexpr uint32_t kHeaderSize = 4;

// Payload widths of the fixed-size types by type code, as blob_field_check
// requires them (1/2/4/8 for INT8 to INT64, 4/8 for FLOAT32/FLOAT64); -1 for
// the others.
constexpr int kFixedWidth[] = {-1, -1, -1, 1, 2, 4, 8, 4, 8, -1, -1};

constexpr const char *kTypeNames[] = {"INVALID", "BINARY",  "STRING",  "INT8",  "INT16", "INT32",
                                      "INT64",   "FLOAT32", "FLOAT64", "ARRAY", "TABLE"};

uint32_t padded(uint32_t raw)
{
    return (raw + 3u) & ~3u;
}

bool is_container(int type)
{
    return type == BLOB_FIELD_ARRAY || type == BLOB_FIELD_TABLE;
}

const blob_field *field_at(const unsigned char *p)
{
    return reinterpret_cast<const blob_field *>(p);
}

__attribute__((format(printf, 4, 5))) bool fail(Fault *fault, const char *kind, uint32_t offset,
                                                const char *format, ...)
{
    fault->kind = kind;
    fault->offset = offset;
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(fault->text, sizeof fault->text, format, args);
    va_end(args);
    return true;
}

// The fault of a field that is no container: a fixed-size type whose payload
// has another width, or a STRING that does not end with its NUL.
bool scalar_fault(const unsigned char *base, uint32_t off, int type, uint32_t raw, Fault *fault)
{
    const uint32_t payload = raw - kHeaderSize;
    if (kFixedWidth[type] >= 0 && payload != static_cast<uint32_t>(kFixedWidth[type]))
        return fail(fault, "bad length", off,
                    "bad length: the %s field at byte %u has a payload of %u bytes, not %d",
                    kTypeNames[type], off, payload, kFixedWidth[type]);
    if (type == BLOB_FIELD_STRING && (payload == 0 || base[off + raw - 1] != '\0'))
        return fail(fault, "missing NUL", off,
                    "missing NUL: the STRING field at byte %u does not end with NUL", off);
    return false;
}

// The first fault, in address order, of a root of at least a header's
// length that blob_field_check refused: the same walk as the check's, over
// the public header readers, each header read only once it lies within its
// container.
bool tree_fault(const unsigned char *base, uint32_t size, Fault *fault)
{
    struct Open {
        uint32_t start, end;
    };
    Open open[kMaxNesting + 1];
    int depth = 0;
    uint32_t off = 0;
    for (;;) {
        const uint32_t limit = depth ? open[depth - 1].end : size;
        if (limit - off < kHeaderSize)
            return fail(fault, "bad length", off,
                        "bad length: the %u bytes left at byte %u in the container at byte %u "
                        "are fewer than a field header",
                        limit - off, off, open[depth - 1].start);
        const blob_field *f = field_at(base + off);
        const uint32_t raw = blob_field_raw_len(f);
        const int type = blob_field_type(f);
        if (raw < kHeaderSize)
            return fail(fault, "bad length", off,
                        "bad length: the field at byte %u has raw length %u, "
                        "shorter than its header",
                        off, raw);
        if (padded(raw) > limit - off)
            return fail(fault, "bad length", off,
                        "bad length: the field at byte %u covers %u bytes, past the end of "
                        "its container at byte %u",
                        off, padded(raw), limit);
        if (type < BLOB_FIELD_BINARY || type > BLOB_FIELD_TABLE)
            return fail(fault, "unknown type", off,
                        "unknown type: the field at byte %u has type code %d", off, type);
        if (is_container(type)) {
            if (raw % 4 != 0)
                return fail(fault, "bad length", off,
                            "bad length: the %s field at byte %u has raw length %u, "
                            "not a whole number of words",
                            kTypeNames[type], off, raw);
            if (depth == kMaxNesting + 1)
                return fail(fault, "nesting", off,
                            "nesting: the %s field at byte %u lies deeper than %d containers",
                            kTypeNames[type], off, kMaxNesting);
            open[depth++] = Open{off, off + raw};
            off += kHeaderSize;
        } else {
            if (scalar_fault(base, off, type, raw, fault))
                return true;
            off += padded(raw);
        }
        while (depth > 0 && off == open[depth - 1].end)
            --depth;
        if (depth == 0)
            return false;
    }
}

}  // namespace

bool find_fault(const unsigned char *data, std::size_t size, Fault *fault)
{
    if (size < kHeaderSize)
        return fail(fault, "truncated", 0, "%zu bytes, fewer than a field header", size);
    const blob_field *root = field_at(data);
    // A root covers at most 2^24 bytes: clipping the size for the check
    // leaves every longer input with bytes after its root.
    const uint32_t clipped = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    const bool sound = blob_field_check(root, clipped);
    // Past the check, or for the one header word it found in bounds,
    // reading the header is safe.
    const int type = blob_field_type(root);
    if (type != BLOB_FIELD_ARRAY)
        return fail(fault, "not an array", 0, "the root field is not an array (type code %d)",
                    type);
    const uint32_t covered = blob_field_raw_pad_len(root);
    if (covered > size)
        return fail(fault, "truncated", 0,
                    "truncated: the root field covers %u bytes, the data holds %zu", covered, size);
    if (!sound) {
        const uint32_t raw = blob_field_raw_len(root);
        if (raw < kHeaderSize)
            return fail(fault, "bad length", 0,
                        "bad length: the root field has raw length %u, shorter than its header",
                        raw);
        if (tree_fault(data, covered, fault))
            return true;
        // Not reached while the walk above follows the check.
        return fail(fault, "bad length", 0, "its fields are not well-formed");
    }
    if (covered < size)
        return fail(fault, "trailing bytes", covered, "%zu bytes follow the root field",
                    size - covered);
    return false;
}

const blob_field *checked_root(PyObject *module, PyObject *data, Buffer *buffer)
{
    if (!buffer->open(data))
        return nullptr;
    Fault fault;
    if (!find_fault(buffer->bytes(), buffer->size(), &fault))
        return field_at(buffer->bytes());
    PyObject *error = PyObject_CallFunction(state_of(module)->image_error, "sIs", fault.kind,
                                            static_cast<unsigned>(fault.offset), fault.text);
    if (error) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error)), error);
        Py_DECREF(error);
    }
    return nullptr;
}

const blob_field *value_field(const blob_field *root)
{
    const blob_field *first = blob_field_first_child(root);
    if (first && !blob_field_next_child(root, first))
        return first;
    return root;
}

}  // namespace vormak_py
