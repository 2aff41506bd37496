"""Images from outside: check, loads of hand-written and damaged images."""

import re
import struct

import pytest

import vormak
from support import ARRAY, FLOAT32, INT8, INT16, STRING, TABLE, field, image


def string(s):
    return field(STRING, s + b"\0")


def one(v):
    return field(INT8, bytes([v]))


# name, image, what loads gives.
READ_TABLE = [
    ("empty root is the empty list", image(), []),
    ("root of one field is that field", image(one(5)), 5),
    ("root of several fields is their list", image(one(1), string(b"a")), [1, "a"]),
    ("later duplicate key wins", image(field(TABLE, string(b"k") + one(1) + string(b"k") + one(2))),
     {"k": 2}),
    ("key that is no string gives all children",
     image(field(TABLE, string(b"a") + one(1) + one(7) + one(2))), ["a", 1, 7, 2]),
    ("lone last key is None", image(field(TABLE, string(b"a") + one(1) + string(b"b"))),
     {"a": 1, "b": None}),
    ("string ends at its first NUL", image(field(STRING, b"ab\0cd\0")), "ab"),
    ("key ends at its first NUL", image(field(TABLE, field(STRING, b"k\0x\0") + one(1))), {"k": 1}),
    ("truncated sequence is one U+FFFD", image(string(b"a\xe2\x82b")), "a\ufffdb"),
    ("each stray byte is one U+FFFD", image(string(b"\xff\xfe")), "\ufffd\ufffd"),
    ("surrogate encoded is three U+FFFD", image(string(b"\xed\xa0\x80")), "\ufffd" * 3),
    ("FLOAT32 reads through single precision",
     image(field(FLOAT32, struct.pack(">f", 0.1))), struct.unpack(">f", struct.pack(">f", 0.1))[0]),
    ("array of a table", image(field(ARRAY, field(TABLE, string(b"x") + field(INT16, b"\x01\x2c")))),
     [{"x": 300}]),
]


@pytest.mark.parametrize("img, want", [row[1:] for row in READ_TABLE],
                         ids=[row[0] for row in READ_TABLE])
def test_loads_reads_images(img, want):
    assert vormak.check(img)
    assert vormak.loads(img) == want


def test_bytes_like_images_are_read():
    img = vormak.dumps([1, "x"])
    assert vormak.loads(bytearray(img)) == [1, "x"]
    assert vormak.loads(memoryview(img)) == [1, "x"]
    assert vormak.check(bytearray(img))


# name, bytes, the words of the ValueError.
DAMAGED = [
    ("empty", b"", "0 bytes, fewer than a field header"),
    ("shorter than a header", b"\x09\0\0", "3 bytes, fewer than a field header"),
    ("root is no array", field(TABLE), "the root field is not an array (type code 10)"),
    ("root claims more than there is", image(one(1))[:-4],
     "truncated: the root field covers 12 bytes, the data holds 8"),
    ("bytes after the root", image(one(1)) + bytes(4), "4 bytes follow the root field"),
    ("INT8 with a payload of two", image(field(INT8, b"\1\2")), "its fields are not well-formed"),
    ("string without its NUL", image(field(STRING, b"abc")), "its fields are not well-formed"),
    ("unknown type code", image(field(11, b"")), "its fields are not well-formed"),
    ("child running past its container",
     field(ARRAY, struct.pack(">I", INT8 << 24 | 12) + b"\1\0\0\0"), "its fields are not well-formed"),
    ("child of length below a header", image(struct.pack(">I", INT8 << 24 | 2)), "its fields are not well-formed"),
    ("1025 nested containers", struct.pack(">I", ARRAY << 24 | 4 + 4 * 1025)
     + b"".join(struct.pack(">I", ARRAY << 24 | 4 * (1025 - i)) for i in range(1025)),
     "its fields are not well-formed"),
]


@pytest.mark.parametrize("data, words", [row[1:] for row in DAMAGED],
                         ids=[row[0] for row in DAMAGED])
def test_damaged_images_are_refused_by_every_reader(data, words):
    assert not vormak.check(data)
    for read in (vormak.loads, vormak.to_json, lambda d: vormak.find(d, "")):
        with pytest.raises(ValueError, match=re.escape("not a blob image: " + words)):
            read(data)


def test_images_are_bytes():
    for read in (vormak.loads, vormak.check, vormak.to_json):
        with pytest.raises(TypeError, match="a blob image is bytes, not str"):
            read("\x09\0\0\x04")
