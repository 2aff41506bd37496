"""from_json and to_json, and every conformance file compared with Python's
own json module."""

import json
import math

import pytest

import vormak
from support import INT8, STRING, conformance_dir, conformance_files, field, image


def test_from_json_makes_the_image_dumps_makes():
    text = '{"a":[1,2.5,"x",-300],"b":{"c":[]}}'
    assert vormak.from_json(text) == vormak.dumps(json.loads(text))
    assert vormak.from_json(text.encode()) == vormak.dumps(json.loads(text))


def test_from_json_keeps_literals_as_the_library_stores_them():
    assert vormak.loads(vormak.from_json("[true,false,null]")) == [1, 0, 0]
    assert vormak.loads(vormak.from_json("9223372036854775808")) == -2**63


@pytest.mark.parametrize("text, error, words", [
    ("[1,", vormak.DecodeError, "JSON text refused"),
    ("", vormak.DecodeError, "JSON text refused"),
    ("[1] 2", vormak.DecodeError, "JSON text refused"),
    (["not", "text"], TypeError, "JSON text is str, not list"),
    ('"\ud800"', UnicodeEncodeError, "surrogate"),
])
def test_from_json_refusals(text, error, words):
    with pytest.raises(error, match=words):
        vormak.from_json(text)


# text, message, offset, line, column of the DecodeError.
PLACES = [
    ('{"a": 1,\n "b" 2}', "No ':' found when decoding object value", 14, 2, 6),
    ("[1,\n\n  tru]", "Unexpected character found when decoding 'true'", 6, 3, 2),
    ('["a\0b"]', "NUL byte in JSON text", 3, 1, 4),
    ('{"id\\u0000x": 1}', "string holding U+0000, which would end it: blob strings end at NUL",
     4, 1, 5),
    ('[\n"ok", "\\\\", "\\\\\\u0000"]', "string holding U+0000", 17, 2, 16),
]


@pytest.mark.parametrize("text, message, offset, line, column", PLACES,
                         ids=["syntax", "literal", "NUL byte", "U+0000 in a key",
                              "U+0000 after an escaped backslash"])
def test_decode_error_names_the_reason_and_place(text, message, offset, line, column):
    for given in (text, text.encode()):
        with pytest.raises(vormak.DecodeError) as caught:
            vormak.from_json(given)
        error = caught.value
        assert error.message.startswith(message)
        assert (error.offset, error.line, error.column) == (offset, line, column)
        assert str(error) == (f"JSON text refused: {error.message} "
                              f"(line {line}, column {column}, offset {offset})")
        assert isinstance(error, vormak.Error) and isinstance(error, ValueError)


def test_strings_holding_u0000_are_refused_not_cut():
    # Cut at the NUL, both keys would be "id" and one value would be lost.
    with pytest.raises(vormak.DecodeError, match="U\\+0000"):
        vormak.from_json('{"id\\u0000x": 1, "id\\u0000y": 2}')
    # An escaped backslash before "u0000" is no escape of U+0000.
    assert vormak.loads(vormak.from_json('["\\\\u0000"]')) == ["\\u0000"]
    assert vormak.loads(vormak.from_json('["\\u0001"]')) == ["\x01"]


def test_default_text_is_the_library_text():
    img = vormak.dumps({"a": [1, 2.5, 0.1, "x"], "b": b"\1"})
    assert vormak.to_json(img, exact=False) == '{"a":[1,2.500000,1.000000e-01,"x"],"b":}'
    assert vormak.to_json(vormak.dumps([1, "a"]), exact=False) == '[1,"a"]'
    several = image(field(INT8, b"\1"), field(STRING, b"a\0"))
    assert vormak.to_json(several, exact=False) == '[1,"a"]'
    assert vormak.to_json(image(), exact=False) == "[]"


def test_exact_text_is_the_default():
    img = vormak.dumps({"r": 0.1, "s": 0.10000000149011612, "b": b"hi", "z": 0.0, "n": None})
    assert vormak.to_json(img) == '{"r":0.1,"s":0.10000000149011612,"b":"aGk=","z":0.0,"n":0}'
    assert vormak.to_json(vormak.dumps("\u20ac")) == '"\u20ac"'


def test_pretty_text_indents_the_same_text():
    img = vormak.dumps({"a": [1, {"b": "x y"}], "c": []})
    for exact in (True, False):
        compact = vormak.to_json(img, exact=exact)
        pretty = vormak.to_json(img, pretty=True, exact=exact)
        assert "\n\t" in pretty
        assert pretty.replace("\n", "").replace("\t", "") == compact
    assert json.loads(vormak.to_json(img, pretty=True)) == vormak.loads(img)


# ---- The conformance corpus ---------------------------------------------------


class Lossy:
    """A string Python's json read with lone surrogates: no UTF-8 holds it, so
    the library's string is compared on its valid part (what remains after
    U+FFFD are dropped) with the valid part of Python's."""

    def __init__(self, s):
        self.valid = "".join(c for c in s if not "\ud800" <= c <= "\udfff").split("\0", 1)[0]

    def matches(self, s):
        return isinstance(s, str) and s.replace("\ufffd", "") == self.valid


def text(s):
    return s.encode("utf-8", "surrogatepass").split(b"\0", 1)[0].decode("utf-8", "replace")


def stored_scalar(v):
    if v is True or v is False or v is None:
        return int(bool(v))
    if isinstance(v, str):
        return Lossy(v) if any("\ud800" <= c <= "\udfff" for c in v) else text(v)
    if isinstance(v, int) and 2**63 <= v < 2**64:
        return v - 2**64
    return v


def stored(value):
    """A value of Python's json as the library stores it: true, false and null
    as 1, 0, 0; strings and keys up to their first NUL; integers of 2**63 and
    above by their 64 bits read as signed. Built without recursion."""
    root = [None]
    todo = [(root, 0, value)]
    while todo:
        parent, slot, v = todo.pop()
        if isinstance(v, list):
            out = [None] * len(v)
            todo.extend((out, i, item) for i, item in enumerate(v))
        elif isinstance(v, dict):
            out = {text(key): None for key in v}  # keys in first-seen order, as loads has them
            todo.extend((out, text(key), item) for key, item in v.items())
        else:
            out = stored_scalar(v)
        parent[slot] = out
    return root[0]


def holds_nul(value):
    """Whether a string or key anywhere in a value of Python's json holds NUL."""
    todo = [value]
    while todo:
        v = todo.pop()
        if isinstance(v, str) and "\0" in v:
            return True
        if isinstance(v, dict):
            todo.extend(v.keys())
            todo.extend(v.values())
        elif isinstance(v, list):
            todo.extend(v)
    return False


def python_value(data):
    try:
        return True, json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError):
        return False, None


def library_image(data):
    try:
        return vormak.from_json(data)
    except ValueError:
        return None


def same(a, b):
    """Equality with floats compared exactly, without recursion."""
    todo = [(a, b)]
    while todo:
        x, y = todo.pop()
        if isinstance(y, Lossy):
            if not y.matches(x):
                return False
        elif type(x) is not type(y):
            return False
        elif isinstance(x, list):
            if len(x) != len(y):
                return False
            todo.extend(zip(x, y))
        elif isinstance(x, dict):
            if x.keys() != y.keys():
                return False
            todo.extend((x[k], y[k]) for k in x)
        elif isinstance(x, float):
            if not (x == y or (math.isnan(x) and math.isnan(y))):
                return False
        elif x != y:
            return False
    return True


FILES = conformance_files()
needs_corpus = pytest.mark.skipif(not FILES, reason=f"no conformance files in {conformance_dir()}")


def file_id(path):
    return path.name


@needs_corpus
@pytest.mark.parametrize("path", FILES, ids=file_id)
def test_conformance_file_through_from_json_and_loads(path):
    data = path.read_bytes()
    python_ok, value = python_value(data)
    img = library_image(data)
    if path.name.startswith("y_") and not holds_nul(value):
        assert python_ok and img is not None
    if python_ok and holds_nul(value):
        assert img is None  # a blob string would end at the NUL
    if not python_ok or img is None:
        return  # refused by one of the two: the corpus test of the library covers its verdict
    assert vormak.check(img)
    assert same(vormak.loads(img), stored(value))


@needs_corpus
@pytest.mark.parametrize("path", FILES, ids=file_id)
def test_conformance_file_through_the_exact_text(path):
    data = path.read_bytes()
    python_ok, value = python_value(data)
    img = library_image(data)
    if not python_ok or img is None:
        return
    back = json.loads(vormak.to_json(img))
    assert same(stored(back), stored(value))
