"""Images from outside: check, loads of hand-written and damaged images."""

import array
import io
import mmap
import random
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


def test_every_buffer_is_read_as_an_image(tmp_path):
    img = vormak.dumps([1, "x"])
    path = tmp_path / "image.blob"
    path.write_bytes(img)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        buffers = [img, bytearray(img), memoryview(img), memoryview(b"..." + img)[3:],
                   array.array("B", img), array.array("I", img), mapped]
        for data in buffers:
            assert vormak.check(data)
            assert vormak.loads(data) == [1, "x"]
            assert vormak.to_json(data) == '[1,"x"]'
            assert vormak.find(data, "/1") == "x"


def test_load_reads_the_image_that_dump_writes(tmp_path):
    path = tmp_path / "doc.blob"
    with open(path, "wb") as f:
        vormak.dump({"a": [1, 2.5]}, f)
    assert path.read_bytes() == vormak.dumps({"a": [1, 2.5]})
    with open(path, "rb") as f:
        assert vormak.load(f) == {"a": [1, 2.5]}
    with pytest.raises(vormak.ImageError, match="truncated"):
        vormak.load(io.BytesIO(path.read_bytes()[:-4]))


def nested_arrays(levels):
    """A root holding `levels` ARRAYs, each in the one before."""
    return struct.pack(">I", ARRAY << 24 | 4 + 4 * levels) + b"".join(
        struct.pack(">I", ARRAY << 24 | 4 * (levels - i)) for i in range(levels))


# name, bytes, ImageError's fault and offset, the words of its message.
DAMAGED = [
    ("empty", b"", "truncated", 0, "0 bytes, fewer than a field header"),
    ("shorter than a header", b"\x09\0\0", "truncated", 0, "3 bytes, fewer than a field header"),
    ("root is no array", field(TABLE), "not an array", 0,
     "the root field is not an array (type code 10)"),
    ("root claims more than there is", image(one(1))[:-4], "truncated", 0,
     "truncated: the root field covers 12 bytes, the data holds 8"),
    ("bytes after the root", image(one(1)) + bytes(4), "trailing bytes", 12,
     "4 bytes follow the root field"),
    ("INT8 with a payload of two", image(field(INT8, b"\1\2")), "bad length", 4,
     "bad length: the INT8 field at byte 4 has a payload of 2 bytes, not 1"),
    ("FLOAT32 with a payload of eight", image(one(1), field(FLOAT32, bytes(8))), "bad length", 12,
     "bad length: the FLOAT32 field at byte 12 has a payload of 8 bytes, not 4"),
    ("string without its NUL", image(field(STRING, b"abc")), "missing NUL", 4,
     "missing NUL: the STRING field at byte 4 does not end with NUL"),
    ("empty string field", image(field(STRING)), "missing NUL", 4, "missing NUL"),
    ("unknown type code", image(field(11, b"")), "unknown type", 4,
     "unknown type: the field at byte 4 has type code 11"),
    ("type code 0", image(one(1), field(0, b"")), "unknown type", 12, "type code 0"),
    ("child running past its container",
     field(ARRAY, struct.pack(">I", INT8 << 24 | 12) + b"\1\0\0\0"), "bad length", 4,
     "bad length: the field at byte 4 covers 12 bytes, past the end of its container at byte 12"),
    ("root of length below a header", b"\x09\0\0\x02", "bad length", 0,
     "bad length: the root field has raw length 2, shorter than its header"),
    ("child of length below a header", image(struct.pack(">I", INT8 << 24 | 2)), "bad length", 4,
     "bad length: the field at byte 4 has raw length 2, shorter than its header"),
    ("container of a length in no whole words",
     image(struct.pack(">I", ARRAY << 24 | 7) + bytes(4)), "bad length", 4,
     "bad length: the ARRAY field at byte 4 has raw length 7, not a whole number of words"),
    ("1025 nested containers", nested_arrays(1025), "nesting", 4100,
     "nesting: the ARRAY field at byte 4100 lies deeper than 1024 containers"),
]


@pytest.mark.parametrize("data, fault, offset, words", [row[1:] for row in DAMAGED],
                         ids=[row[0] for row in DAMAGED])
def test_damaged_images_are_refused_naming_the_fault(data, fault, offset, words):
    assert not vormak.check(data)
    for read in (vormak.loads, vormak.to_json, lambda d: vormak.find(d, "")):
        with pytest.raises(vormak.ImageError, match=re.escape(words)) as caught:
            read(data)
        error = caught.value
        assert str(error).startswith("not a blob image: ")
        assert (error.fault, error.offset) == (fault, offset)
        assert isinstance(error, ValueError) and error.fault in vormak.FAULTS


def test_1024_nested_containers_are_an_image():
    assert vormak.check(nested_arrays(1024))


def test_every_refused_image_has_its_fault_named():
    # Damage at random: wherever blob_field_check refuses, the walk that
    # names the fault finds one, and the same one on every reader.
    rng = random.Random(7)
    sound = vormak.dumps({"s": "text", "n": [1, -300, 70000, 2**40], "r": [0.5, 0.1],
                          "b": b"\0\1", "t": {"x": [[], {}]}})
    refused = 0
    for _ in range(3000):
        data = bytearray(sound)
        for _ in range(rng.randint(1, 3)):
            data[rng.randrange(len(data))] = rng.choice((0, 1, 2, 3, 7, 9, 10, 11, 0x7f, 0xff,
                                                         rng.randrange(256)))
        if rng.random() < 0.2:
            data = data[:rng.randrange(len(data))]
        if vormak.check(data):
            vormak.loads(data)
            continue
        refused += 1
        with pytest.raises(vormak.ImageError) as caught:
            vormak.loads(data)
        assert caught.value.fault in vormak.FAULTS
        assert "not well-formed" not in str(caught.value), bytes(data).hex()
    assert refused > 1000


def test_images_are_bytes_like():
    for read in (vormak.loads, vormak.check, vormak.to_json):
        with pytest.raises(TypeError, match="a blob image is a bytes-like object, not str"):
            read("\x09\0\0\x04")
