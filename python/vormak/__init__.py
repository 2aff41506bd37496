"""Blob images from Python: build, read, check and convert them.

A thin layer over libvormak (loaded with ctypes; see _library.py for where it
is looked up). Every image is checked with blob_field_check before anything
reads it, so damaged images raise ValueError instead of being trusted.

Values map as follows (dumps writes, loads reads):

    Python                  blob field
    dict (str keys)         TABLE of key STRING and value, alternately
    list, tuple             ARRAY (loads gives list)
    str (no NUL)            STRING (UTF-8)
    bytes, bytearray        BINARY (loads gives bytes)
    bool                    INT8 1 or 0 (loads gives int)
    int (signed 64-bit)     the narrowest of INT8, INT16, INT32, INT64
    float                   FLOAT32 when exact in single precision, else FLOAT64
    None                    INT8 0, what JSON null becomes (loads gives 0)

Reals are written and read by the library: a NaN reads back as an infinity,
-0.0 as 0.0, and magnitudes of 2**-1023 and below as 0.0. So
loads(dumps(v)) == v for values without None, bool and such reals.

An image is the root ARRAY with its fields. dumps and from_json make a root
holding one value; loads, to_json and find work on that value when the root
holds exactly one field, and on the list of the fields otherwise.
"""

from . import _image, _json, _writer
from ._blob import OwnedBlob
from ._library import library

__all__ = ["check", "dumps", "find", "from_json", "loads", "to_json"]

library()  # fails the import with OSError, saying what was tried, when absent


def dumps(obj):
    """The blob image (bytes) of a root holding obj.

    TypeError for a type with no field (and for a dict key that is no str),
    ValueError for a str holding NUL, a container that holds itself, nesting
    deeper than 1024 containers or an image that would reach 10000000 bytes,
    OverflowError for an int outside the signed 64-bit range."""
    with OwnedBlob() as b:
        _writer.put(b, obj)
        return b.image()


def loads(data):
    """The Python value of a blob image (see the table above).

    ValueError naming the fault when data is no well-formed image. Strings
    end at their first NUL; invalid UTF-8 in them becomes U+FFFD. A table's
    later duplicate keys win; a table with a key that is no string gives the
    list of its children, as its JSON text does."""
    image = _image.Image(data)
    return _image.value_of(image.lib, image.value_field())


def check(data):
    """True when data is a whole blob image: a well-formed ARRAY root that
    covers all of the bytes. Nothing else reads an image before this holds."""
    return _image.is_image(data)


def from_json(text):
    """The blob image of the value of a JSON text, as the library parses it:
    true becomes 1, false and null 0, integers the narrowest width (2**63 and
    above keep their 64 bits read as signed). ValueError when the library
    refuses the text (with the reason and position when it can say them)."""
    return _json.from_json(text)


def to_json(data, *, pretty=False, exact=True):
    """The JSON text of a blob image.

    exact=True (the default) gives valid JSON that reads back to the same
    fields: shortest round-trip reals, BINARY as base64, invalid UTF-8 as
    U+FFFD. exact=False gives the library's default text (reals as "%f" or
    "%Le", BINARY written as nothing). pretty=True indents it. ValueError for
    a damaged image."""
    image = _image.Image(data)
    flags = (_json.PRETTY if pretty else 0) | (_json.EXACT if exact else 0)
    return _json.text_of(image.lib, image.value_field(), flags)


def find(data, pointer):
    """The value at an RFC 6901 JSON Pointer ("/a/0/b"; "" is the value
    itself) in a blob image, or KeyError(pointer). In a table the first key
    that matches is taken. ValueError for a damaged image."""
    image = _image.Image(data)
    if not isinstance(pointer, str):
        raise TypeError(f"a JSON Pointer is str, not {type(pointer).__name__}")
    encoded = pointer.encode("utf-8")
    field = None
    if b"\0" not in encoded:  # no key or index holds NUL
        field = image.lib.optional("blob_field_find")(image.value_field(), encoded)
    if not field:
        raise KeyError(pointer)
    return _image.value_of(image.lib, field)
