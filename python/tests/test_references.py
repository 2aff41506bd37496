"""No call keeps memory it does not hand back: every path of the compiled
module, failures included, run many times with the live Python memory
measured (a reference kept by mistake is a block per call)."""

import gc
import tracemalloc

import pytest

import vormak
from support import INT8, STRING, TABLE, field, image

DOC = {"name": "pump", "ports": [80, -1, 2**40], "gain": 0.1, "id": b"\x01", "on": True,
       "nested": [[[]], {"x": [{}], "y": None}], "text": "h\u00e9\u20ac"}
IMAGE = vormak.dumps(DOC)
LOOP = [1]
LOOP.append(LOOP)


def raises(call, error):
    def run():
        with pytest.raises(error):
            call()
    return run


CALLS = {
    "dumps": lambda: vormak.dumps(DOC),
    "loads": lambda: vormak.loads(IMAGE),
    "loads of a table read as a list":
        lambda: vormak.loads(image(field(TABLE, field(STRING, b"a\0") + field(INT8, b"\1")
                                         + field(INT8, b"\7") + field(INT8, b"\2")))),
    "find": lambda: vormak.find(IMAGE, "/nested/1/x"),
    "find of nothing": raises(lambda: vormak.find(IMAGE, "/nope"), KeyError),
    "to_json": lambda: vormak.to_json(IMAGE, pretty=True),
    "from_json": lambda: vormak.from_json('{"a": [1, 2.5, "x"]}'),
    "refused JSON": raises(lambda: vormak.from_json('{"a" 1}'), vormak.DecodeError),
    "JSON holding U+0000": raises(lambda: vormak.from_json('["\\u0000"]'), vormak.DecodeError),
    "damaged image": raises(lambda: vormak.loads(IMAGE[:-4]), vormak.ImageError),
    "value holding itself": raises(lambda: vormak.dumps({"a": [LOOP]}), vormak.EncodeError),
    "str holding NUL": raises(lambda: vormak.dumps(["ok", {"k": "a\0"}]), vormak.EncodeError),
    "key that is no str": raises(lambda: vormak.dumps([{1: 2}]), TypeError),
    "type with no field": raises(lambda: vormak.dumps([1, {"a": object()}]), TypeError),
    "int too large": raises(lambda: vormak.dumps([2**64]), OverflowError),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_calls_keep_no_memory(call):
    for _ in range(50):
        call()
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(1000):
            call()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 8000, f"{grown} bytes more after 1000 calls"
