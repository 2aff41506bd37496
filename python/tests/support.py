"""Helpers of the Python suite: functions that only newer libraries export,
the conformance corpus, and field images written out by hand.

Run from the build tree as
    PYTHONPATH=python VORMAK_LIBRARY=build/libvormak.so.0 pytest-3 python/tests
(CTest does this for every build). VORMAK_CONFORMANCE_DIR overrides where the
conformance files are looked for (tests/data/conformance of the project).
"""

import os
import pathlib
import struct

import pytest

from vormak import _library

PROJECT = pathlib.Path(__file__).resolve().parents[2]
EXPORTS = PROJECT / "tests" / "exports.txt"


def _exported_by_design():
    try:
        return set(EXPORTS.read_text().split())
    except OSError:
        return set()


def requires(name):
    """Marks a test that needs the exported function `name`. It is skipped
    only when the library lacks it and the project's export list does not
    name it either; once the list names it, a library without it fails."""
    present = _library.library().has(name) or name in _exported_by_design()
    return pytest.mark.skipif(not present, reason=f"the library does not export {name} yet")


def conformance_dir():
    override = os.environ.get("VORMAK_CONFORMANCE_DIR")
    return pathlib.Path(override) if override else PROJECT / "tests" / "data" / "conformance"


def conformance_files():
    root = conformance_dir()
    return sorted(p for p in root.rglob("*.json") if p.is_file()) if root.is_dir() else []


def field(kind, payload=b""):
    """One field: header word (type, raw length) and payload, zero-padded."""
    raw = 4 + len(payload)
    return struct.pack(">I", kind << 24 | raw) + payload + bytes(-raw % 4)


def image(*fields):
    """A blob image: the root ARRAY holding the given field images."""
    return field(ARRAY, b"".join(fields))


(BINARY, STRING, INT8, INT16, INT32, INT64, FLOAT32, FLOAT64, ARRAY, TABLE) = range(1, 11)
