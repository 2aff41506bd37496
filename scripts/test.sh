#!/bin/sh
# Builds the library four times (plain, with libvormak.a installed beside the
# shared one; Release, as the README installs it; with AddressSanitizer +
# UBSan and the portable scan loops in place of SSE2; and the small profile,
# a MinSizeRel build), each with warnings as errors, and runs every test
# suite in each build; checks the exported interface against its baseline
# (scripts/abi.sh) and the sources' layout (scripts/format-check.sh); runs
# each fuzz harness (SSE2 scans, sanitized) for a while; then builds and runs
# every suite under qemu-user for 32-bit big-endian MIPS and 32-bit ARM, and
# 32-bit ARM in the small profile too (the one a flash-bound device runs),
# with scripts/cross-test.sh.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORMAK_WERROR=ON \
      -DVORMAK_INSTALL_STATIC=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
sh scripts/abi.sh check build
sh scripts/format-check.sh

# The README's install build (Release) with warnings as errors: GCC finds at
# -O3 what it does not at -O2, in the tests' code as in the library's.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVORMAK_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"
(cd build-release && ctest --output-on-failure -j "$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORMAK_SANITIZE=ON -DVORMAK_NO_SIMD=ON -DVORMAK_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

# The small profile gives the same results as the fast one: the same suites.
cmake -S . -B build-small -DCMAKE_BUILD_TYPE=MinSizeRel -DVORMAK_WERROR=ON \
      -DVORMAK_INSTALL_STATIC=ON >/dev/null
cmake --build build-small -j "$jobs"
(cd build-small && ctest --output-on-failure -j "$jobs")

# Each fuzz harness for FUZZ_SECONDS seconds (default 60); any finding fails.
sh scripts/fuzz.sh

# The targets a device has: big-endian MIPS and 32-bit ARM (size_t of 32 bits,
# no SSE2). aarch64 passes too, and each target in either profile; run them
# with sh scripts/cross-test.sh [--profile small].
sh scripts/cross-test.sh mips-linux-gnu arm-linux-gnueabihf
sh scripts/cross-test.sh --profile small arm-linux-gnueabihf
