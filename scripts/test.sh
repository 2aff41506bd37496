#!/bin/sh
# Builds the library twice (plain, and with AddressSanitizer + UBSan and the
# portable scan loops in place of SSE2) and runs every test suite in both
# builds, then runs each fuzz harness (SSE2 scans, sanitized) for a while.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORMAK_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORMAK_SANITIZE=ON -DVORMAK_NO_SIMD=ON -DVORMAK_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Each fuzz harness for FUZZ_SECONDS seconds (default 60); any finding fails.
sh scripts/fuzz.sh
