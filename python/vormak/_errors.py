"""The exceptions of the package: all are ValueError, so code that caught the
ValueError of a refused text or image goes on working. They are shown (and
pickled) as members of vormak, where they are used from."""


class Error(ValueError):
    """Base class of the errors of this package."""


class DecodeError(Error):
    """A JSON text that from_json refuses.

    .message is the reason, .offset the byte offset in the UTF-8 text where
    it was found, .line and .column (1-based, the column counted in bytes)
    the same place."""

    def __init__(self, message: str, offset: int, line: int, column: int) -> None:
        super().__init__(f"JSON text refused: {message} "
                         f"(line {line}, column {column}, offset {offset})")
        self.message = message
        self.offset = offset
        self.line = line
        self.column = column

    def __reduce__(self):
        return type(self), (self.message, self.offset, self.line, self.column)


class ImageError(Error):
    """Bytes that are no blob image.

    .fault names what is wrong, one of FAULTS; .offset is the byte offset of
    the field at fault (0 for the root, the end of the root for bytes that
    follow it)."""

    def __init__(self, fault: str, offset: int, detail: str) -> None:
        super().__init__(f"not a blob image: {detail}")
        self.fault = fault
        self.offset = offset
        self.detail = detail

    def __reduce__(self):
        return type(self), (self.fault, self.offset, self.detail)


# What ImageError.fault may be.
FAULTS = (
    "truncated",       # fewer bytes than the root (or a header) needs
    "not an array",    # the root field is no ARRAY
    "trailing bytes",  # bytes after the root field
    "unknown type",    # a type code outside 1 (BINARY) to 10 (TABLE)
    "bad length",      # a length that does not fit the type or the container
    "missing NUL",     # a STRING that does not end with NUL
    "nesting",         # containers nested deeper than 1024 below the root
)


class EncodeError(Error):
    """A value that dumps (or a JSON text that from_json) cannot store: a
    string holding NUL, a container that holds itself, nesting deeper than
    1024 containers, an image that would reach 10000000 bytes."""


for _cls in (Error, DecodeError, ImageError, EncodeError):
    _cls.__module__ = "vormak"
del _cls
