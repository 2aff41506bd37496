#!/bin/sh
# Prints the README's size table: per target, the stripped size of a Release
# libvormak.so.0 and the libraries it needs at run time (readelf -d, NEEDED).
# Builds only the library, in build-size/<target>; installs the missing cross
# compilers (as root, apt-get), as scripts/cross-test.sh does.
set -eu
cd "$(dirname "$0")/.."
triplets="aarch64-linux-gnu arm-linux-gnueabihf mips-linux-gnu"
jobs=$(nproc)

compilers=""
for t in $triplets; do
  compilers="$compilers g++-$t"
done
. scripts/apt-install.sh
# Standard output is the table: the message goes to standard error.
# shellcheck disable=SC2086
apt_install cmake make binutils qemu-user $compilers >&2

row() { # name, build directory, strip program, extra cmake options
  cmake -S . -B "$2" -DCMAKE_BUILD_TYPE=Release -DVORMAK_BUILD_TESTS=OFF \
        -DVORMAK_BUILD_TOOLS=OFF -DVORMAK_BUILD_EXAMPLES=OFF $4 >/dev/null
  cmake --build "$2" -j "$jobs" --target vormak >/dev/null
  "$3" -o "$2/libvormak.so.0.stripped" "$2/libvormak.so.0"
  size=$(wc -c <"$2/libvormak.so.0.stripped")
  needed=$(LANG=C readelf -d "$2/libvormak.so.0" |
           sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ' | sed 's/ /, /g')
  echo "| $1 | $size | $needed |"
}

echo "| Target | libvormak.so.0, stripped (bytes) | Needs at run time |"
echo "|---|---|---|"
row x86-64 build-size/x86_64-linux-gnu strip ""
for t in $triplets; do
  row "$t" "build-size/$t" "$t-strip" "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/$t.cmake"
done
