// The module vormak._vormak: its functions, and the exception classes it
// raises (those of vormak._errors, kept in the module's state).
#include <cstring>

#include "extension.h"

#ifndef VORMAK_VERSION
#error "VORMAK_VERSION: the build gives the library's version"
#endif

namespace vormak_py {

// Exposes the blob conversions to Python as module functions and keeps the exception classes they
// raise. Functions that take an image hold its bytes in a local Buffer, have the whole tree
// checked, and only then convert a field of it. Importing runs exec_module, which fills the
// per-module state; the conversion helpers reach that state again through the module object passed
// to them. traverse, clear and free_module manage the references it owns.
ModuleState *state_of(PyObject *module)
{
    return static_cast<ModuleState *>(PyModule_GetState(module));
}

namespace {

// METH_FASTCALL hands over a bare array and a count, so this must pass before args[0] or args[1]
// is read.
bool two_arguments(const char *name, Py_ssize_t nargs)
{
    if (nargs == 2)
        return true;
    PyErr_Format(PyExc_TypeError, "%s takes 2 arguments (%zd given)", name, nargs);
    return false;
}

PyObject *py_dumps(PyObject *module, PyObject *obj)
{
    return image_of(module, obj);
}

PyObject *py_loads(PyObject *module, PyObject *data)
{
    // root points into the bytes this holds, so the Buffer has to outlive the conversion; its
    // destructor releases the view on return.
    Buffer buffer;
    const blob_field *root = checked_root(module, data, &buffer);
    // A root with a single child 5 gives 5; a root with no child or with several gives a list.
    return root ? value_of(value_field(root)) : nullptr;
}

PyObject *py_check(PyObject *, PyObject *data)
{
    Buffer buffer;
    if (!buffer.open(data))
        return nullptr;
    Fault fault;
    // find_fault returns true for a bad image, hence the negation. The fault's text is dropped,
    // but an object that is not bytes-like still raises TypeError.
    return PyBool_FromLong(!find_fault(buffer.bytes(), buffer.size(), &fault));
}

PyObject *py_from_json(PyObject *module, PyObject *text)
{
    // image_of_json uses the unchecked PyBytes macros, so the type must be settled here.
    if (!PyBytes_Check(text)) {
        PyErr_Format(PyExc_TypeError, "JSON text is bytes here, not %.100s",
                     Py_TYPE(text)->tp_name);
        return nullptr;
    }
    return image_of_json(module, text);
}

// to_json(data, flags): flags as blob_field_to_json_opts takes them.
PyObject *py_to_json(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    if (!two_arguments("to_json", nargs))
        return nullptr;
    const unsigned long flags = PyLong_AsUnsignedLong(args[1]);
    // The largest unsigned long equals the error value, so only a pending exception tells a
    // failure apart.
    if (flags == static_cast<unsigned long>(-1) && PyErr_Occurred())
        return nullptr;
    Buffer buffer;
    const blob_field *root = checked_root(module, args[0], &buffer);
    return root ? json_of(value_field(root), static_cast<unsigned>(flags)) : nullptr;
}

// find(data, pointer): the value at the JSON Pointer (a str), else
// KeyError(pointer).
PyObject *py_find(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    if (!two_arguments("find", nargs))
        return nullptr;
    Buffer buffer;
    const blob_field *root = checked_root(module, args[0], &buffer);
    if (!root)
        return nullptr;
    PyObject *pointer = args[1];
    Py_ssize_t len;
    // The UTF-8 text belongs to the str object and is not freed here; a non-str sets TypeError.
    const char *utf8 = PyUnicode_AsUTF8AndSize(pointer, &len);
    if (!utf8)
        return nullptr;
    // No key or index holds NUL, and the library reads the pointer up to it.
    const blob_field *found = nullptr;
    if (!std::memchr(utf8, 0, static_cast<std::size_t>(len)))
        found = blob_field_find(value_field(root), utf8);
    if (!found) {
        PyErr_SetObject(PyExc_KeyError, pointer);
        return nullptr;
    }
    return value_of(found);
}

PyMethodDef kMethods[] = {
    {"dumps", py_dumps, METH_O, "dumps(obj) -> bytes: the image of a root holding obj."},
    {"loads", py_loads, METH_O, "loads(data) -> the value of a checked blob image."},
    {"check", py_check, METH_O, "check(data) -> whether data is a whole blob image."},
    {"from_json", py_from_json, METH_O, "from_json(text: bytes) -> the image of the text."},
    {"to_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_to_json)),
     METH_FASTCALL, "to_json(data, flags) -> the JSON text of a blob image."},
    {"find", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_find)), METH_FASTCALL,
     "find(data, pointer) -> the value at a JSON Pointer."},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject *module)
{
    PyObject *errors = PyImport_ImportModule("vormak._errors");
    if (!errors)
        return -1;
    ModuleState *state = state_of(module);
    state->image_error = PyObject_GetAttrString(errors, "ImageError");
    state->decode_error = PyObject_GetAttrString(errors, "DecodeError");
    state->encode_error = PyObject_GetAttrString(errors, "EncodeError");
    Py_DECREF(errors);
    // A failed lookup leaves its field null with the exception set; references already stored are
    // dropped later by clear.
    if (!state->image_error || !state->decode_error || !state->encode_error)
        return -1;
    return PyModule_AddStringConstant(module, "__version__", VORMAK_VERSION);
}

int traverse(PyObject *module, visitproc visit, void *arg)
{
    ModuleState *state = state_of(module);
    Py_VISIT(state->image_error);
    Py_VISIT(state->decode_error);
    Py_VISIT(state->encode_error);
    return 0;
}

// Py_CLEAR nulls each field before dropping its reference, so free_module can run this again after
// the collector has.
int clear(PyObject *module)
{
    ModuleState *state = state_of(module);
    Py_CLEAR(state->image_error);
    Py_CLEAR(state->decode_error);
    Py_CLEAR(state->encode_error);
    return 0;
}

void free_module(void *module)
{
    clear(static_cast<PyObject *>(module));
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    {0, nullptr},
};

// The non-negative state size gives each module object its own zeroed ModuleState, so fields not
// yet filled read as null.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "vormak._vormak",
    "The compiled conversions of the vormak package, over libvormak.",
    sizeof(ModuleState),
    kMethods,
    kSlots,
    traverse,
    clear,
    free_module,
};

}  // namespace
}  // namespace vormak_py

// Returns the definition, not a finished module: the import machinery creates the module from it
// and then runs the exec slot.
PyMODINIT_FUNC PyInit__vormak(void)
{
    return PyModuleDef_Init(&vormak_py::kModule);
}
