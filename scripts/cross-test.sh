#!/bin/sh
# Builds the library and every test suite with Debian's cross compilers and
# runs them under qemu-user, one build per target triplet:
#
#   sh scripts/cross-test.sh [--profile fast|small] [TRIPLET...]
#
# TRIPLET is mips-linux-gnu (32-bit, big-endian), arm-linux-gnueabihf (32-bit
# ARM) or aarch64-linux-gnu; the default is all three. --profile chooses the
# build profile (default fast, a RelWithDebInfo build in build-cross/TRIPLET;
# small is a MinSizeRel build in build-cross/TRIPLET-small). Installs what is
# missing (as root, apt-get): the cross compiler g++-TRIPLET, qemu-user, and
# Debian's googletest source, from which GoogleTest is built for the target
# inside each build (build-cross/TRIPLET). The target has no SSE2, so the
# portable scan loops are the ones tested. Sanitizer builds and fuzzing stay
# native (scripts/test.sh).
set -eu
cd "$(dirname "$0")/.."
profile=fast
if [ "${1:-}" = --profile ]; then
  profile=${2:-}
  shift 2 || true
fi
case $profile in
  fast) build_type=RelWithDebInfo suffix="" ;;
  small) build_type=MinSizeRel suffix=-small ;;
  *) echo "cross-test: --profile takes fast or small, not '$profile'" >&2; exit 2 ;;
esac
triplets=${*:-"mips-linux-gnu arm-linux-gnueabihf aarch64-linux-gnu"}
jobs=$(nproc)

compilers=""
for t in $triplets; do
  if [ ! -f "cmake/toolchains/$t.cmake" ]; then
    echo "cross-test: no toolchain file cmake/toolchains/$t.cmake" >&2
    exit 2
  fi
  compilers="$compilers g++-$t"
done
. scripts/apt-install.sh
# shellcheck disable=SC2086
apt_install $compilers cmake make pkg-config qemu-user googletest locales

for t in $triplets; do
  dir=build-cross/$t$suffix
  start=$(date +%s)
  echo "cross-test: $t ($profile)"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$t.cmake" \
        -DCMAKE_BUILD_TYPE="$build_type" -DVORMAK_PROFILE="$profile" \
        -DVORMAK_WERROR=ON -DVORMAK_INSTALL_STATIC=ON \
        -DVORMAK_GTEST_SOURCE_DIR=/usr/src/googletest >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The locale tests need comma locales in the target's byte order: the
  # host's compiled locales are little-endian, so they are compiled anew for
  # a big-endian target, and the emulated programs find them through LOCPATH.
  locpath=""
  if [ "$t" = mips-linux-gnu ]; then
    locpath=$PWD/$dir/locales
    mkdir -p "$locpath"
    for l in de_DE fr_FR; do
      # localedef exits 1 on mere warnings: what counts is the locale made.
      [ -d "$locpath/$l.UTF-8" ] ||
        localedef --big-endian -i "$l" -f UTF-8 "$locpath/$l.UTF-8" >/dev/null ||
        [ -d "$locpath/$l.UTF-8" ]
    done
  fi
  (
    cd "$dir"
    if [ -n "$locpath" ]; then export LOCPATH="$locpath"; fi
    ctest --output-on-failure -j "$jobs"
  )
  echo "cross-test: $t ($profile) passed in $(($(date +%s) - start)) s"
done
