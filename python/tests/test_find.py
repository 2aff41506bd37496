"""find: values at RFC 6901 JSON Pointers."""

import pytest

import vormak
from support import INT8, STRING, field, image

DOC = vormak.from_json('{"net":{"if":[{"ssid":"home"},{"ssid":"lab"}],"a/b":1,"m~n":2},'
                       '"k":1,"k":2,"":3}')


@pytest.mark.parametrize("pointer, want", [
    ("", vormak.loads(DOC)),
    ("/net/if/1/ssid", "lab"),
    ("/net/if/0", {"ssid": "home"}),
    ("/net/a~1b", 1),
    ("/net/m~0n", 2),
    ("/k", 1),  # the first of duplicate keys, where loads keeps the last
    ("/", 3),
], ids=["whole value", "member of an item", "item", "escaped slash", "escaped tilde",
        "first duplicate", "empty key"])
def test_find_gives_the_value_at_a_pointer(pointer, want):
    assert vormak.find(DOC, pointer) == want


@pytest.mark.parametrize("pointer", ["/nope", "/net/if/2", "/net/if/01", "/net/if/-", "net",
                                     "/net/~2", "/k/0", "/net/if/0/ssid\0x"])
def test_find_raises_key_error_naming_the_pointer(pointer):
    with pytest.raises(KeyError) as caught:
        vormak.find(DOC, pointer)
    assert caught.value.args == (pointer,)


def test_find_on_a_root_of_several_fields_addresses_their_array():
    several = image(field(STRING, b"a\0"), field(INT8, b"\7"))
    assert vormak.find(several, "/1") == 7
    assert vormak.find(several, "") == ["a", 7]


def test_pointer_is_str():
    with pytest.raises(TypeError, match="JSON Pointer is str"):
        vormak.find(DOC, b"/k")
