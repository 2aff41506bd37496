"""dumps and loads: the type table both ways, and what dumps refuses."""

import struct

import pytest

import vormak
from support import (ARRAY, BINARY, FLOAT32, FLOAT64, INT8, INT16, INT32, INT64, STRING,
                     TABLE, field, image)


def string(s):
    return field(STRING, s + b"\0")


def int_field(kind, fmt, v):
    return field(kind, struct.pack(fmt, v))


# name, Python value, the one field dumps writes, the value loads gives back.
TYPE_TABLE = [
    ("None is INT8 0", None, field(INT8, b"\0"), 0),
    ("True is INT8 1", True, field(INT8, b"\1"), 1),
    ("False is INT8 0", False, field(INT8, b"\0"), 0),
    ("0", 0, field(INT8, b"\0"), 0),
    ("INT8_MAX", 127, int_field(INT8, ">b", 127), 127),
    ("INT8_MIN", -128, int_field(INT8, ">b", -128), -128),
    ("INT8_MAX+1", 128, int_field(INT16, ">h", 128), 128),
    ("INT8_MIN-1", -129, int_field(INT16, ">h", -129), -129),
    ("INT16_MAX+1", 32768, int_field(INT32, ">i", 32768), 32768),
    ("INT16_MIN-1", -32769, int_field(INT32, ">i", -32769), -32769),
    ("INT32_MAX+1", 2**31, int_field(INT64, ">q", 2**31), 2**31),
    ("INT32_MIN-1", -2**31 - 1, int_field(INT64, ">q", -2**31 - 1), -2**31 - 1),
    ("INT64_MAX", 2**63 - 1, int_field(INT64, ">q", 2**63 - 1), 2**63 - 1),
    ("INT64_MIN", -2**63, int_field(INT64, ">q", -2**63), -2**63),
    ("real exact in single precision", 1.5, field(FLOAT32, struct.pack(">f", 1.5)), 1.5),
    ("real needing double precision", 0.1, field(FLOAT64, struct.pack(">d", 0.1)), 0.1),
    ("infinity", float("inf"), field(FLOAT32, struct.pack(">f", float("inf"))), float("inf")),
    ("largest double", 1.7976931348623157e308,
     field(FLOAT64, struct.pack(">d", 1.7976931348623157e308)), 1.7976931348623157e308),
    ("empty str", "", string(b""), ""),
    ("str", "ab", string(b"ab"), "ab"),
    ("str of UTF-8", "h\u00e9\u20ac\U0001f600", string("h\u00e9\u20ac\U0001f600".encode()),
     "h\u00e9\u20ac\U0001f600"),
    ("empty bytes", b"", field(BINARY), b""),
    ("bytes with NUL", b"\0\1\2\0\xff", field(BINARY, b"\0\1\2\0\xff"), b"\0\1\2\0\xff"),
    ("bytearray", bytearray(b"xyz"), field(BINARY, b"xyz"), b"xyz"),
    ("memoryview", memoryview(b"mv"), field(BINARY, b"mv"), b"mv"),
    ("empty list", [], field(ARRAY), []),
    ("list", [1, "a"], field(ARRAY, field(INT8, b"\1") + string(b"a")), [1, "a"]),
    ("tuple is an ARRAY", (1, (2,)), field(ARRAY, field(INT8, b"\1") + field(ARRAY, field(INT8, b"\2"))),
     [1, [2]]),
    ("empty dict", {}, field(TABLE), {}),
    ("dict", {"k": -2, "e": {}}, field(TABLE, string(b"k") + field(INT8, b"\xfe") + string(b"e")
                                       + field(TABLE)), {"k": -2, "e": {}}),
]


@pytest.mark.parametrize("value, want, back", [row[1:] for row in TYPE_TABLE],
                         ids=[row[0] for row in TYPE_TABLE])
def test_type_table_both_ways(value, want, back):
    img = vormak.dumps(value)
    assert img == image(want)
    got = vormak.loads(img)
    assert got == back and type(got) is type(back)


def test_round_trip_of_a_document():
    doc = {"name": "sensor", "ports": [80, 8080, 65536, -1], "gain": 2.5, "r": 0.3,
           "id": b"\x01\x02", "nested": [[[]], {"x": [{}]}], "text": "line\nbreak \"q\""}
    assert vormak.loads(vormak.dumps(doc)) == doc


def test_floats_take_the_library_real_writer_and_reader():
    # The library stores no sign on zero and no magnitude of 2**-1023 or
    # below, and reads the NaN pattern as an infinity.
    assert vormak.loads(vormak.dumps(-0.0)) == 0.0
    assert str(vormak.loads(vormak.dumps(-0.0))) == "0.0"
    assert vormak.loads(vormak.dumps(5e-324)) == 0.0
    assert vormak.loads(vormak.dumps(float("nan"))) == float("inf")
    for v in (1e-300, 2.0**-1022, 3.4028234663852886e38, 1 / 3, -123456.789):
        assert vormak.loads(vormak.dumps(v)) == v


@pytest.mark.parametrize("value, error, words", [
    ({1: "x"}, TypeError, "keys must be str, not int"),
    ({("a",): 1}, TypeError, "keys must be str, not tuple"),
    ("a\0b", vormak.EncodeError, "str holds NUL"),
    ({"k\0": 1}, vormak.EncodeError, "table key 'k\\\\x00' holds NUL"),
    (2**63, OverflowError, "64-bit"),
    (-2**63 - 1, OverflowError, "64-bit"),
    ({1, 2}, TypeError, "set"),
    (object(), TypeError, "object"),
    (1j, TypeError, "complex"),
    ("\ud800", UnicodeEncodeError, "surrogate"),
    ([bytes(10_000_000)], vormak.EncodeError, "10000000 bytes"),
    (["x" * 5_000_000, "y" * 5_000_000], vormak.EncodeError, "10000000 bytes"),
], ids=["int key", "tuple key", "str with NUL", "key with NUL", "INT64_MAX+1", "INT64_MIN-1",
        "set", "object", "complex", "lone surrogate", "bytes too large", "image too large"])
def test_refusals(value, error, words):
    with pytest.raises(error, match=words):
        vormak.dumps(value)


def test_container_holding_itself_is_refused():
    loop = [1]
    loop.append(loop)
    with pytest.raises(vormak.EncodeError, match="holds itself"):
        vormak.dumps(loop)
    table = {}
    table["self"] = [table]
    with pytest.raises(vormak.EncodeError, match="holds itself"):
        vormak.dumps(table)


def test_a_value_may_appear_twice_without_being_a_loop():
    shared = [1, 2]
    assert vormak.loads(vormak.dumps([shared, {"a": shared}])) == [[1, 2], {"a": [1, 2]}]


def nested(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def test_nesting_of_1024_containers_goes_both_ways_beyond_python_recursion():
    back = vormak.loads(vormak.dumps(nested(1024)))
    depth = 1
    while back:  # compared by hand: == on lists recurses
        assert isinstance(back, list) and len(back) == 1
        back, depth = back[0], depth + 1
    assert back == [] and depth == 1024
    with pytest.raises(vormak.EncodeError, match="deeper than 1024"):
        vormak.dumps(nested(1025))


def test_largest_image_below_the_limit_is_written():
    # root header 4, BINARY header 4: the root stays one padded word below
    # BLOB_MAX_SIZE.
    img = vormak.dumps(bytes(10_000_000 - 12))
    assert len(img) == 9_999_996
    assert vormak.loads(img) == bytes(10_000_000 - 12)


def test_subclasses_are_stored_as_their_base_types():
    import collections
    import enum

    class Text(str):
        pass

    class Number(int):
        pass

    class Real(float):
        pass

    class Level(enum.IntEnum):
        HIGH = 300

    value = collections.OrderedDict([(Text("k"), [Number(5), Real(2.5), Level.HIGH, Text("v")])])
    assert vormak.dumps(value) == vormak.dumps({"k": [5, 2.5, 300, "v"]})


def test_binary_of_a_strided_memoryview_is_its_bytes_in_order():
    assert vormak.loads(vormak.dumps(memoryview(b"abcdef")[::2])) == b"ace"


def test_loads_leaves_the_collector_as_it_found_it():
    import gc
    img = vormak.dumps([[1], {"a": [2]}])
    try:
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            assert vormak.loads(img) == [[1], {"a": [2]}]
            assert gc.isenabled() is enabled
            with pytest.raises(vormak.ImageError):
                vormak.loads(img[:-4])
            assert gc.isenabled() is enabled
    finally:
        gc.enable()
