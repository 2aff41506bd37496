"""JSON text to blob images and back, through the library's conversions."""

import ctypes

from ._blob import OwnedBlob
from ._library import JsonError

# Options of blob_field_to_json_opts.
PRETTY = 0x1
EXACT = 0x2


def put_json(b, text):
    """Appends the value of the JSON text to the blob; ValueError saying why
    the library refused it."""
    if isinstance(text, str):
        data = text.encode("utf-8")
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
    else:
        raise TypeError(f"JSON text is str, not {type(text).__name__}")
    if b"\0" in data:
        raise ValueError("JSON text holding NUL: the library reads text up to its first NUL")
    lib = b.lib
    if lib.has("blob_put_json_ex"):
        err = JsonError()
        if lib.optional("blob_put_json_ex")(b.ref, data, ctypes.byref(err)):
            return
        message = err.message.decode("utf-8", "replace") if err.message else "refused"
        raise ValueError(f"JSON text refused: {message} "
                         f"(line {err.line}, column {err.column}, offset {err.offset})")
    if not lib.blob_put_json(b.ref, data):
        raise ValueError("JSON text refused: not JSON the library accepts, "
                         "or its value would not fit in a blob")


def from_json(text):
    with OwnedBlob() as b:
        put_json(b, text)
        return b.image()


def text_of(lib, field, flags):
    """The JSON text of a field of a checked image, as str."""
    if flags:
        raw = lib.optional("blob_field_to_json_opts")(field, flags)
    else:
        raw = lib.blob_field_to_json(field)
    if not raw:
        raise MemoryError("no memory for the JSON text")
    try:
        # The exact text is valid UTF-8; the default text passes string bytes
        # through, so invalid UTF-8 there becomes U+FFFD as in loads.
        return ctypes.string_at(raw).decode("utf-8", "replace")
    finally:
        lib.free(raw)


