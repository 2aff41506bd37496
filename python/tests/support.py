"""Helpers of the Python suite: the conformance corpus, and field images
written out by hand.

Run against a CMake build's staged package as
    PYTHONPATH=build/python python3 -m pytest python/tests
(CTest does this for every build), or against an installed package with no
PYTHONPATH. VORMAK_CONFORMANCE_DIR overrides where the conformance files are
looked for (tests/data/conformance of the project).
"""

import os
import pathlib
import struct

PROJECT = pathlib.Path(__file__).resolve().parents[2]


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
