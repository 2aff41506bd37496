"""Blob images from outside: checked first, then read into Python values."""

import ctypes

from ._library import library

(BINARY, STRING, INT8, INT16, INT32, INT64, FLOAT32, FLOAT64, ARRAY, TABLE) = range(1, 11)
_INTEGERS = (INT8, INT16, INT32, INT64)
_REALS = (FLOAT32, FLOAT64)


def _as_bytes(data):
    if isinstance(data, bytes):
        return data
    if isinstance(data, (bytearray, memoryview)):
        return bytes(data)
    raise TypeError(f"a blob image is bytes, not {type(data).__name__}")


def _address(data):
    """The address of the first byte of data (bytes), for the C functions."""
    return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value


def _fault(lib, root, size):
    """Why the size bytes at root are no blob image, or None when they are
    one: a well-formed ARRAY root that covers them exactly."""
    if size < 4:
        return f"{size} bytes, fewer than a field header"
    if size > 0xFFFFFFFF:
        return f"{size} bytes, more than a blob image can hold"
    sound = lib.blob_field_check(root, size)
    # Past the check, or for the one header word it found in bounds,
    # reading the header is safe.
    kind = lib.blob_field_type(root)
    if kind != ARRAY:
        return f"the root field is not an array (type code {kind})"
    covered = lib.blob_field_raw_pad_len(root)
    if covered > size:
        return f"truncated: the root field covers {covered} bytes, the data holds {size}"
    if not sound:
        return "its fields are not well-formed"
    if covered < size:
        return f"{size - covered} bytes follow the root field"
    return None


class Image:
    """A checked blob image, its bytes kept alive while it is read.

    ValueError naming the fault when the bytes are no blob image."""

    def __init__(self, data):
        self.lib = library()
        self.data = _as_bytes(data)
        self.root = _address(self.data)
        fault = _fault(self.lib, self.root, len(self.data))
        if fault is not None:
            raise ValueError(f"not a blob image: {fault}")

    def value_field(self):
        """The root's one field when it holds exactly one (what dumps and
        from_json make), else the root: the array of its fields."""
        lib = self.lib
        first = lib.blob_field_first_child(self.root)
        if first and not lib.blob_field_next_child(self.root, first):
            return first
        return self.root


def is_image(data):
    lib = library()
    data = _as_bytes(data)
    return _fault(lib, _address(data), len(data)) is None


# ---- Fields to values ---------------------------------------------------------


def _text(lib, f):
    """A STRING field's text up to its first NUL; invalid UTF-8 becomes U+FFFD
    (each maximal ill-formed subsequence once)."""
    raw = ctypes.string_at(lib.blob_field_data(f), lib.blob_field_data_len(f))
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def _scalar(lib, f, kind):
    if kind in _INTEGERS:
        return lib.blob_field_get_int(f)
    if kind in _REALS:
        return lib.blob_field_get_real(f)
    if kind == STRING:
        return _text(lib, f)
    return ctypes.string_at(lib.blob_field_data(f), lib.blob_field_data_len(f))  # BINARY


def _keys_are_strings(lib, table):
    """Whether every key (first, third, ... child) of the TABLE is a STRING."""
    key = lib.blob_field_first_child(table)
    while key:
        if lib.blob_field_type(key) != STRING:
            return False
        value = lib.blob_field_next_child(table, key)
        key = lib.blob_field_next_child(table, value) if value else None
    return True


_NO_KEY = object()


class _Frame:
    """A container being read: the field, the value built, the next child,
    and for a dict the key waiting for its value."""

    __slots__ = ("field", "out", "child", "key")

    def __init__(self, lib, field, out):
        self.field, self.out, self.key = field, out, _NO_KEY
        self.child = lib.blob_field_first_child(field)


def _start(lib, f):
    """A field's value, and the frame that fills it when it is a container."""
    kind = lib.blob_field_type(f)
    if kind == TABLE and _keys_are_strings(lib, f):
        out = {}
    elif kind in (ARRAY, TABLE):
        out = []  # a table with a key that is no STRING: all its children
    else:
        return _scalar(lib, f, kind), None
    return out, _Frame(lib, f, out)


def value_of(lib, field):
    """The Python value of a field of a checked image, read without recursion
    (a checked image nests at most 1024 containers).

    A TABLE gives a dict, later duplicate keys replacing earlier ones, and a
    lone last key None; a TABLE with a key that is no STRING gives the list of
    all its children, as the JSON text writes it."""
    value, frame = _start(lib, field)
    stack = [frame] if frame else []
    while stack:
        top = stack[-1]
        child = top.child
        if not child:
            if top.key is not _NO_KEY:
                top.out[top.key] = None
            stack.pop()
            continue
        top.child = lib.blob_field_next_child(top.field, child)
        if isinstance(top.out, dict) and top.key is _NO_KEY:
            top.key = _text(lib, child)
            continue
        item, frame = _start(lib, child)
        if isinstance(top.out, dict):
            top.out[top.key] = item
            top.key = _NO_KEY
        else:
            top.out.append(item)
        if frame:
            stack.append(frame)
    return value
