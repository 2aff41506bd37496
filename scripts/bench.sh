#!/bin/sh
# Measures the library beside its peers and prints the comparison table.
#
# Installs the peers' Debian packages when missing (as root), configures a
# Release build with the benchmarks in build-bench, builds, runs the three
# comparison programs and the growth program with a copying realloc, and
# prints the table (also kept in build-bench/results).
#
# Environment: BENCH_REPETITIONS (default 5), BENCH_MIN_TIME in seconds per
# repetition (default 0.2), BENCH_CPU to pin the runs to one CPU with taskset,
# BENCH_FILTER (a Google Benchmark filter regex), BENCH_BUILD_DIR,
# BENCH_PROFILE (the library's build profile, fast or small; default fast,
# built in build-bench, small in build-bench-small; the benchmark programs
# and the peers are compiled alike in both).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
profile=${BENCH_PROFILE:-fast}
case $profile in
  fast) default_build=$root/build-bench ;;
  small) default_build=$root/build-bench-small ;;
  *) echo "bench: BENCH_PROFILE is fast or small, not '$profile'" >&2; exit 2 ;;
esac
build=${BENCH_BUILD_DIR:-$default_build}
reps=${BENCH_REPETITIONS:-5}
min_time=${BENCH_MIN_TIME:-0.2}
filter=${BENCH_FILTER:-.}

. "$root/scripts/apt-install.sh"
apt_install_optional cmake g++ python3 libbenchmark-dev rapidjson-dev libsimdjson-dev \
                     libjson-c-dev libmsgpack-dev ||
  echo "some packages could not be installed; missing peers are left out" >&2

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORMAK_PROFILE="$profile" \
      -DVORMAK_BUILD_BENCH=ON \
      -DVORMAK_BUILD_TESTS=OFF -DVORMAK_BUILD_EXAMPLES=OFF -DVORMAK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_peers bench_peers_memory bench_peers_scale \
      bench_copying_realloc >/dev/null

pin=""
if [ -n "${BENCH_CPU:-}" ]; then
  pin="taskset -c $BENCH_CPU"
fi
out="$build/results"
mkdir -p "$out"
# Each program's output is kept in results/<program>.txt; a program that
# fails has it printed and stops the script.
run() { # program, repetitions
  echo "running $1" >&2
  if ! $pin "$build/bench/$1" --benchmark_filter="$filter" --benchmark_repetitions="$2" \
       --benchmark_min_time="$min_time" --benchmark_out="$out/$1.json" \
       --benchmark_out_format=json >"$out/$1.txt" 2>&1; then
    tail -n 40 "$out/$1.txt" >&2
    echo "bench: $1 failed (full output: $out/$1.txt)" >&2
    exit 1
  fi
}
run bench_peers "$reps"
run bench_peers_scale "$reps"
run bench_peers_memory 1
run bench_copying_realloc "$reps"

python3 "$root/bench/report.py" "$out/bench_peers.json" "$out/bench_peers_scale.json" \
  "$out/bench_peers_memory.json" "$out/bench_copying_realloc.json" | tee "$out/table.md"
