"""Finding libvormak and declaring the C functions the package calls.

The library is looked up, in this order, at:
  1. the path in the environment variable VORMAK_LIBRARY, when it is set;
  2. the library CMake installed together with this package (its location,
     relative to the package, is recorded in _installed.py at install time);
  3. ctypes.util.find_library("vormak"), the system's search.
When none loads, OSError names every place tried and why it failed.
"""

import ctypes
import ctypes.util
import os

ENV_VARIABLE = "VORMAK_LIBRARY"

c_field = ctypes.c_void_p  # const struct blob_field *


class Blob(ctypes.Structure):
    """struct blob: the capacity and the buffer, whose first field is the root."""

    _fields_ = [("capacity", ctypes.c_uint32), ("buf", ctypes.c_void_p)]


class JsonError(ctypes.Structure):
    """struct blob_json_error."""

    _fields_ = [
        ("message", ctypes.c_char_p),
        ("offset", ctypes.c_uint32),
        ("line", ctypes.c_uint32),
        ("column", ctypes.c_uint32),
    ]


# name: (result type, argument types). Every one of these must be exported.
_REQUIRED = {
    "blob_init": (None, [ctypes.POINTER(Blob), ctypes.c_void_p, ctypes.c_uint32]),
    "blob_free": (None, [ctypes.POINTER(Blob)]),
    "blob_put_string": (c_field, [ctypes.POINTER(Blob), ctypes.c_char_p]),
    "blob_put_binary": (c_field, [ctypes.POINTER(Blob), ctypes.c_void_p, ctypes.c_uint32]),
    "blob_put_bool": (c_field, [ctypes.POINTER(Blob), ctypes.c_bool]),
    "blob_put_int": (c_field, [ctypes.POINTER(Blob), ctypes.c_int64]),
    "blob_put_real": (c_field, [ctypes.POINTER(Blob), ctypes.c_double]),
    "blob_open_array": (ctypes.c_int, [ctypes.POINTER(Blob)]),
    "blob_open_table": (ctypes.c_int, [ctypes.POINTER(Blob)]),
    "blob_close_array": (None, [ctypes.POINTER(Blob), ctypes.c_int]),
    "blob_close_table": (None, [ctypes.POINTER(Blob), ctypes.c_int]),
    "blob_put_json": (ctypes.c_int, [ctypes.POINTER(Blob), ctypes.c_char_p]),
    "blob_field_type": (ctypes.c_int, [c_field]),
    "blob_field_raw_len": (ctypes.c_uint32, [c_field]),
    "blob_field_raw_pad_len": (ctypes.c_uint32, [c_field]),
    "blob_field_data_len": (ctypes.c_int, [c_field]),
    "blob_field_data": (ctypes.c_void_p, [c_field]),
    "blob_field_first_child": (c_field, [c_field]),
    "blob_field_next_child": (c_field, [c_field, c_field]),
    "blob_field_get_int": (ctypes.c_int64, [c_field]),
    "blob_field_get_real": (ctypes.c_double, [c_field]),
    "blob_field_check": (ctypes.c_bool, [c_field, ctypes.c_uint32]),
    "blob_field_to_json": (ctypes.c_void_p, [c_field]),
}

# Functions of newer libraries, declared when first asked for, so that the
# package works with a library that lacks them until they are needed.
_OPTIONAL = {
    "blob_field_to_json_opts": (ctypes.c_void_p, [c_field, ctypes.c_uint]),
    "blob_field_find": (c_field, [c_field, ctypes.c_char_p]),
    "blob_put_json_ex": (ctypes.c_int, [ctypes.POINTER(Blob), ctypes.c_char_p,
                                        ctypes.POINTER(JsonError)]),
}


def _installed_path():
    """The library installed with the package, or None outside an install."""
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(__file__), _installed.LIBRARY))


def find(environ=os.environ, installed=_installed_path, search=ctypes.util.find_library,
         load=ctypes.CDLL):
    """Loads the library from the first place that has one (see above).

    Returns (library, where it came from). The arguments exist for tests."""
    tried = []
    path = environ.get(ENV_VARIABLE)
    if path:
        try:
            return load(path), path
        except OSError as e:
            raise OSError(f"cannot load libvormak from {ENV_VARIABLE}={path}: {e}") from None
    tried.append(f"{ENV_VARIABLE} (not set)")
    # Each place is asked only when the ones before it gave nothing: what it
    # names, how a failed load of it reads, and how its absence reads.
    places = (
        (installed, "the installed library {} ({})",
         "a library installed with the package (none recorded)"),
        (lambda: search("vormak"), 'ctypes.util.find_library("vormak") gave {} ({})',
         'ctypes.util.find_library("vormak") (nothing found)'),
    )
    for where, failed, absent in places:
        path = where()
        if path is None:
            tried.append(absent)
            continue
        try:
            return load(path), path
        except OSError as e:
            tried.append(failed.format(path, e))
    raise OSError("cannot find libvormak; tried " + "; ".join(tried) +
                  f". Set {ENV_VARIABLE} to the path of libvormak.so.0.")


def _declare(lib, name, signature):
    fn = getattr(lib, name)
    fn.restype, fn.argtypes = signature
    return fn


class Library:
    """The loaded library with its functions declared, and libc's free for the
    texts it returns."""

    def __init__(self, lib, path):
        self.path = path
        self._lib = lib
        missing = [name for name in _REQUIRED if not hasattr(lib, name)]
        if missing:
            raise OSError(f"{path} is not a usable libvormak: it lacks {', '.join(missing)}")
        for name, signature in _REQUIRED.items():
            setattr(self, name, _declare(lib, name, signature))
        # The texts are allocated with malloc inside the library; free comes
        # from the process's C library, the one the library itself uses.
        self.free = _declare(ctypes.CDLL(None), "free", (None, [ctypes.c_void_p]))

    def has(self, name):
        return hasattr(self._lib, name)

    def optional(self, name):
        """The newer function `name`, declared on first use; OSError naming the
        library when it does not export it."""
        fn = self.__dict__.get(name)
        if fn is None:
            if not self.has(name):
                raise OSError(f"{self.path} does not export {name}; "
                              "this needs a newer libvormak")
            fn = _declare(self._lib, name, _OPTIONAL[name])
            setattr(self, name, fn)
        return fn


_library = None


def library():
    """The library, loaded on first use and kept for the process."""
    global _library
    if _library is None:
        _library = Library(*find())
    return _library
