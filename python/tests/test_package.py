"""The package as tools see it: its version, its type hints, its exceptions."""

import inspect
import pathlib
import re

import vormak
from support import PROJECT


def test_version_is_the_library_version():
    cmake = (PROJECT / "CMakeLists.txt").read_text()
    assert vormak.__version__ == re.search(r"project\(vormak\s+VERSION\s+([0-9.]+)", cmake)[1]


def test_every_public_function_is_typed_and_marked_so():
    assert (pathlib.Path(vormak.__file__).parent / "py.typed").is_file()
    functions = [getattr(vormak, name) for name in vormak.__all__
                 if inspect.isfunction(getattr(vormak, name))]
    assert {f.__name__ for f in functions} == {"check", "dump", "dumps", "find", "from_json",
                                               "load", "loads", "to_json"}
    for f in functions:
        signature = inspect.signature(f)
        assert signature.return_annotation is not inspect.Signature.empty, f.__name__
        for p in signature.parameters.values():
            assert p.annotation is not inspect.Parameter.empty, (f.__name__, p.name)


def test_errors_are_value_errors_of_the_package():
    for cls in (vormak.DecodeError, vormak.ImageError, vormak.EncodeError):
        assert issubclass(cls, vormak.Error) and issubclass(cls, ValueError)


def test_errors_survive_pickling():
    import pickle
    for error in (vormak.DecodeError("Trailing data", 3, 1, 4),
                  vormak.ImageError("truncated", 0, "3 bytes, fewer than a field header")):
        back = pickle.loads(pickle.dumps(error))
        assert type(back) is type(error) and str(back) == str(error)
        assert back.__dict__ == error.__dict__
