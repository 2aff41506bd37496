#!/bin/sh
# Measures the Python package's dumps and loads beside msgpack's packb and
# unpackb on the three benchmark documents and prints the table
# (python/bench/compare_msgpack.py).
#
# Installs python3-dev and python3-msgpack when missing (as root), builds the
# module in a Release copy in build-bench-python (BENCH_BUILD_DIR overrides
# it) for Debian's python3 (PYTHON overrides it), and runs the comparison,
# pinned to one CPU with BENCH_CPU.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench-python}
python=${PYTHON:-/usr/bin/python3}

. "$root/scripts/apt-install.sh"
apt_install cmake g++ libfast-float-dev libdragonbox-dev python3-dev python3-msgpack

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE="$python" \
      -DVORMAK_BUILD_TESTS=OFF -DVORMAK_BUILD_EXAMPLES=OFF -DVORMAK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vormak_python >/dev/null

pin=""
if [ -n "${BENCH_CPU:-}" ]; then
  pin="taskset -c $BENCH_CPU"
fi
PYTHONPATH="$build/python" $pin "$python" "$root/python/bench/compare_msgpack.py" "$root/bench/data"
