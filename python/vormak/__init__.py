"""Blob images from Python: build, read, check and convert them.

The conversions are compiled (the module _vormak, over libvormak, which is
built into it); this layer gives them their Python interface. Every image is
checked with the library's blob_field_check before anything reads it, so a
damaged image raises ImageError instead of being trusted.

Values map as follows (dumps writes, loads reads):

    Python                  blob field
    dict (str keys)         TABLE of key STRING and value, alternately
    list, tuple             ARRAY (loads gives list)
    str (no NUL)            STRING (UTF-8)
    bytes, bytearray,       BINARY (loads gives bytes)
      memoryview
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

from typing import IO, Any, Union

from . import _vormak
from ._errors import FAULTS, DecodeError, EncodeError, Error, ImageError

__all__ = ["DecodeError", "EncodeError", "Error", "FAULTS", "ImageError", "check", "dump",
           "dumps", "find", "from_json", "load", "loads", "to_json"]

__version__: str = _vormak.__version__

# Anything with the buffer protocol: bytes, bytearray, memoryview, mmap,
# array.array, ...
_Buffer = Any

# Options of blob_field_to_json_opts.
_PRETTY = 0x1
_EXACT = 0x2


def dumps(obj: Any) -> bytes:
    """The blob image of a root holding obj.

    TypeError for a type with no field (and for a dict key that is no str),
    EncodeError for a str holding NUL, a container that holds itself, nesting
    deeper than 1024 containers or an image that would reach 10000000 bytes,
    OverflowError for an int outside the signed 64-bit range,
    UnicodeEncodeError for a str with a lone surrogate."""
    return _vormak.dumps(obj)


def loads(data: _Buffer) -> Any:
    """The Python value of a blob image (see the table above), given as any
    object with the buffer protocol.

    ImageError naming the fault when data is no well-formed image. Strings
    end at their first NUL; invalid UTF-8 in them becomes U+FFFD. A table's
    later duplicate keys win; a table with a key that is no string gives the
    list of its children, as its JSON text does."""
    return _vormak.loads(data)


def dump(obj: Any, fp: IO[bytes]) -> None:
    """Writes the blob image of obj (as dumps makes it) to the binary file fp."""
    fp.write(_vormak.dumps(obj))


def load(fp: IO[bytes]) -> Any:
    """The value of the blob image that the rest of the binary file fp holds
    (as loads reads it)."""
    return _vormak.loads(fp.read())


def check(data: _Buffer) -> bool:
    """True when data is a whole blob image: a well-formed ARRAY root that
    covers all of the bytes. Nothing else reads an image before this holds."""
    return _vormak.check(data)


def from_json(text: Union[str, bytes, bytearray, memoryview]) -> bytes:
    """The blob image of the value of a JSON text (str, or UTF-8 bytes), as
    the library parses it: true becomes 1, false and null 0, integers the
    narrowest width (2**63 and above keep their 64 bits read as signed).

    DecodeError when the library refuses the text, and for a NUL byte in it
    or a string holding U+0000 (a blob string would end there); EncodeError
    when the document does not fit in a blob."""
    if isinstance(text, str):
        data = text.encode("utf-8")
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
    else:
        raise TypeError(f"JSON text is str, not {type(text).__name__}")
    return _vormak.from_json(data)


def to_json(data: _Buffer, *, pretty: bool = False, exact: bool = True) -> str:
    """The JSON text of a blob image.

    exact=True (the default) gives valid JSON that reads back to the same
    fields: shortest round-trip reals, BINARY as base64, invalid UTF-8 as
    U+FFFD. exact=False gives the library's default text (reals as "%f" or
    "%Le", BINARY written as nothing). pretty=True indents it. ImageError
    for a damaged image."""
    return _vormak.to_json(data, (_PRETTY if pretty else 0) | (_EXACT if exact else 0))


def find(data: _Buffer, pointer: str) -> Any:
    """The value at an RFC 6901 JSON Pointer ("/a/0/b"; "" is the value
    itself) in a blob image, or KeyError(pointer). In a table the first key
    that matches is taken. ImageError for a damaged image."""
    if not isinstance(pointer, str):
        raise TypeError(f"a JSON Pointer is str, not {type(pointer).__name__}")
    return _vormak.find(data, pointer)
