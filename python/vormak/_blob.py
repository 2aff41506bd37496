"""A blob record owned by Python: initialised on entry, freed on exit."""

import ctypes

from ._library import Blob, library

# A blob's root length always stays below this many bytes (BLOB_MAX_SIZE).
MAX_SIZE = 10000000


class OwnedBlob:
    """`with OwnedBlob() as b:` gives an empty blob, released at the end."""

    def __init__(self):
        self.lib = library()
        self.record = Blob()
        self.ref = ctypes.byref(self.record)

    def __enter__(self):
        self.lib.blob_init(self.ref, None, 0)
        return self

    def __exit__(self, *exc):
        self.lib.blob_free(self.ref)
        return False

    def size(self):
        """The root's length in bytes, header included."""
        return self.lib.blob_field_raw_len(self.record.buf)

    def image(self):
        """The root's bytes: the blob image."""
        return ctypes.string_at(self.record.buf, self.size())

    def refused(self, needed):
        """The exception for an append of `needed` bytes that the library
        refused: the size limit when it would be reached, else memory."""
        if self.size() + needed >= MAX_SIZE:
            return ValueError(f"the blob image would reach {MAX_SIZE} bytes, "
                              "the largest a blob can hold")
        return MemoryError("the blob buffer cannot grow")
