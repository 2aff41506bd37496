"""Python values to blob fields, through the library's writers (dumps)."""

from ._blob import MAX_SIZE

# Deepest container nesting below the root that blob_field_check accepts, and
# so the deepest that loads can read back.
MAX_NESTING = 1024

INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1


def _padded(n):
    return (n + 3) & ~3


def _text(s, what):
    if "\0" in s:
        raise ValueError(f"{what} holds NUL, which would end it: blob strings end at NUL")
    return s.encode("utf-8")


def _put_checked(b, field, needed):
    if not field:
        raise b.refused(needed)


def _put_string(b, s, what):
    """A STRING field: the header, then the UTF-8 bytes and NUL, padded."""
    data = _text(s, what)
    _put_checked(b, b.lib.blob_put_string(b.ref, data), 4 + _padded(len(data) + 1))


def _put_scalar(b, v):
    """Appends a value that is no container; TypeError for unknown types."""
    lib, ref = b.lib, b.ref
    if v is None or isinstance(v, bool):
        _put_checked(b, lib.blob_put_bool(ref, bool(v)), 8)
    elif isinstance(v, int):
        if not INT64_MIN <= v <= INT64_MAX:
            raise OverflowError(f"int {v} is outside the signed 64-bit range of blob integers")
        _put_checked(b, lib.blob_put_int(ref, v), 12)
    elif isinstance(v, float):
        _put_checked(b, lib.blob_put_real(ref, v), 12)
    elif isinstance(v, str):
        _put_string(b, v, "str")
    elif isinstance(v, (bytes, bytearray, memoryview)):
        data = bytes(v)
        if len(data) >= MAX_SIZE:  # also keeps the length within uint32_t
            raise b.refused(len(data))
        _put_checked(b, lib.blob_put_binary(ref, data, len(data)), 4 + _padded(len(data)))
    else:
        raise TypeError(f"a {type(v).__name__} cannot be stored in a blob")


class _Open:
    """A container being written: its offset, kind and remaining items."""

    __slots__ = ("offset", "table", "items", "ident")

    def __init__(self, offset, table, items, ident):
        self.offset, self.table, self.items, self.ident = offset, table, items, ident


def _table_items(d):
    for key, value in d.items():
        if not isinstance(key, str):
            raise TypeError(f"table keys must be str, not {type(key).__name__} ({key!r})")
        yield _Key(key)
        yield value


class _Key(str):
    """A table key on its way to blob_put_string."""


def put(b, value):
    """Appends `value` and everything in it to the blob `b` (an OwnedBlob).

    Written without recursion, so the nesting limit is the blob's own
    (MAX_NESTING containers), not Python's; a container that holds itself is
    refused."""
    stack = []
    open_ids = set()
    item = value
    while True:
        if isinstance(item, (dict, list, tuple)):
            ident = id(item)
            if ident in open_ids:
                raise ValueError("a container holds itself: no blob can hold that value")
            if len(stack) == MAX_NESTING:
                raise ValueError(f"nested deeper than {MAX_NESTING} containers")
            table = isinstance(item, dict)
            offset = (b.lib.blob_open_table if table else b.lib.blob_open_array)(b.ref)
            if offset < 0:
                raise b.refused(4)
            items = _table_items(item) if table else iter(item)
            stack.append(_Open(offset, table, items, ident))
            open_ids.add(ident)
        elif isinstance(item, _Key):
            _put_string(b, item, f"table key {str(item)!r}")
        else:
            _put_scalar(b, item)
        # The next item: of the innermost open container, closing those done.
        while stack:
            top = stack[-1]
            item = next(top.items, _DONE)
            if item is not _DONE:
                break
            (b.lib.blob_close_table if top.table else b.lib.blob_close_array)(b.ref, top.offset)
            open_ids.discard(top.ident)
            stack.pop()
        if not stack:
            return


_DONE = object()
