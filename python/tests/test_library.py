"""Finding the library: the places tried, in order, and the error when none
has it."""

import os
import subprocess
import sys

import pytest

from vormak import _library


class Loader:
    """Records what was asked for; loads only the names in `good`."""

    def __init__(self, *good):
        self.good, self.asked = good, []

    def __call__(self, path):
        self.asked.append(path)
        if path not in self.good:
            raise OSError(f"{path}: cannot open shared object file")
        return f"lib:{path}"


def test_variable_comes_first():
    load = Loader("/x/libvormak.so.0")
    got = _library.find({"VORMAK_LIBRARY": "/x/libvormak.so.0"}, lambda: "/inst/lib.so",
                        lambda name: "libvormak.so.0", load)
    assert got == ("lib:/x/libvormak.so.0", "/x/libvormak.so.0")
    assert load.asked == ["/x/libvormak.so.0"]


def test_variable_that_does_not_load_is_an_error_of_its_own():
    with pytest.raises(OSError, match="VORMAK_LIBRARY=/bad.so: /bad.so: cannot open"):
        _library.find({"VORMAK_LIBRARY": "/bad.so"}, lambda: "/inst/lib.so",
                      lambda name: "libvormak.so.0", Loader("/inst/lib.so"))


def test_installed_library_then_the_system_search():
    load = Loader("libvormak.so.0")
    got = _library.find({}, lambda: "/inst/lib.so", lambda name: "libvormak.so.0", load)
    assert got == ("lib:libvormak.so.0", "libvormak.so.0")
    assert load.asked == ["/inst/lib.so", "libvormak.so.0"]


def test_nothing_found_names_everything_tried():
    with pytest.raises(OSError) as caught:
        _library.find({}, lambda: "/inst/lib.so", lambda name: None, Loader())
    message = str(caught.value)
    for part in ("VORMAK_LIBRARY (not set)", "/inst/lib.so (/inst/lib.so: cannot open",
                 'find_library("vormak") (nothing found)', "Set VORMAK_LIBRARY"):
        assert part in message


def test_import_fails_with_that_error():
    env = dict(os.environ, VORMAK_LIBRARY="/nowhere/libvormak.so.0")
    run = subprocess.run([sys.executable, "-c", "import vormak"], env=env,
                         capture_output=True, text=True)
    assert run.returncode != 0
    assert "OSError: cannot load libvormak from VORMAK_LIBRARY=/nowhere/libvormak.so.0" in run.stderr


def test_a_newer_function_missing_is_an_error_on_first_use():
    lib = _library.Library(*_library.find())
    lib._lib = type("Older", (), {})()  # a library exporting none of the newer functions
    with pytest.raises(OSError, match="does not export blob_field_find; this needs a newer"):
        lib.optional("blob_field_find")
