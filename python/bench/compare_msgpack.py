"""dumps and loads beside msgpack's packb and unpackb (the C extension of
Debian's python3-msgpack) on the benchmark documents, as Python values of
json.load with true, false and null as 1, 0, 0 (what a blob holds).

    PYTHONPATH=build/python python3 python/bench/compare_msgpack.py [DATA_DIR]

Prints, per document, the best of REPEATS runs in ms of each call and the
ratio of vormak's to msgpack's (scripts/bench-python.sh runs it against a
Release build). DATA_DIR defaults to bench/data of the project.
"""

import json
import pathlib
import sys
import time

import msgpack

import vormak

DOCUMENTS = ("canada.json", "citm_catalog.json", "twitter.json")
REPEATS = 5


def blob_value(value):
    """The value with true, false and null as 1, 0, 0, built without recursion."""
    root = [value]
    todo = [(root, 0)]
    while todo:
        parent, slot = todo.pop()
        v = parent[slot]
        if v is True or v is False or v is None:
            parent[slot] = int(bool(v))
        elif isinstance(v, list):
            todo.extend((v, i) for i in range(len(v)))
        elif isinstance(v, dict):
            todo.extend((v, k) for k in v)
    return root[0]


def best_ms(call, arg):
    """The fastest of REPEATS runs of call(arg), each as many calls as fill
    about 0.2 s, in ms per call."""
    start = time.perf_counter()
    call(arg)
    once = time.perf_counter() - start
    loops = max(1, int(0.2 / max(once, 1e-6)))
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        for _ in range(loops):
            call(arg)
        best = min(best, (time.perf_counter() - start) / loops)
    return best * 1e3


def main():
    data_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parents[2] / "bench" / "data"
    rows = []
    for name in DOCUMENTS:
        value = blob_value(json.loads((data_dir / name).read_bytes()))
        image, packed = vormak.dumps(value), msgpack.packb(value)
        assert vormak.loads(image) == value
        assert msgpack.unpackb(packed) == value
        rows.append((name.removesuffix(".json"),
                     best_ms(vormak.dumps, value), best_ms(msgpack.packb, value),
                     best_ms(vormak.loads, image), best_ms(msgpack.unpackb, packed)))
    print(f"vormak {vormak.__version__} beside msgpack {msgpack.version}, "
          f"best of {REPEATS}, ms per call")
    print()
    print("| | " + " | ".join(r[0] for r in rows) + " |")
    print("|---" * (len(rows) + 1) + "|")
    for label, mine, theirs in (("dumps / packb", 1, 2), ("loads / unpackb", 3, 4)):
        cells = [f"{r[mine]:.2f} / {r[theirs]:.2f} ({r[mine] / r[theirs]:.2f} x)" for r in rows]
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
