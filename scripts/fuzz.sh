#!/bin/sh
# Builds the libFuzzer harnesses (clang, AddressSanitizer + UBSan) in
# build-fuzz and runs each one for FUZZ_SECONDS seconds (default 60) over its
# corpus in fuzz/corpus/<name>/. Any finding (crash, leak, sanitizer report,
# timeout) stops the script with a failure; the input is left in
# build-fuzz/findings/.
#
# New inputs go to build-fuzz/corpus/<name>/, not into the committed corpus;
# see fuzz/README.md for merging them back.
set -eu
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
harnesses=${FUZZ_HARNESSES:-"decode json_blob blob_image encode"}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORMAK_BUILD_FUZZ=ON -DVORMAK_BUILD_TESTS=OFF -DVORMAK_BUILD_EXAMPLES=OFF \
  -DVORMAK_BUILD_TOOLS=OFF -DVORMAK_WERROR=ON >/dev/null
targets=""
for h in $harnesses; do targets="$targets fuzz_$h"; done
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$(nproc)" --target $targets

mkdir -p build-fuzz/findings
status=0
for h in $harnesses; do
  work=build-fuzz/corpus/$h
  mkdir -p "$work"
  log=build-fuzz/fuzz_$h.log
  echo "fuzz_$h: ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "build-fuzz/fuzz/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$h"- \
       "$work" "fuzz/corpus/$h" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" || true
  else
    status=1
    tail -n 40 "$log" >&2
    echo "fuzz_$h: FINDING or failure (log: $log)" >&2
  fi
done
exit $status
