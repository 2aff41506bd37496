#!/bin/sh
# Prints the README's size table: per target, the stripped size of
# libvormak.so.0 in each build profile (fast: a Release build; small: a
# MinSizeRel build) and the libraries it needs at run time (readelf -d,
# NEEDED). Builds only the library, in build-size/<target>-<profile>;
# installs the missing cross compilers (as root, apt-get), as
# scripts/cross-test.sh does.
#
#   sh scripts/size.sh            prints the table
#   sh scripts/size.sh --readme   also puts it into README.md, between the
#                                 size table's two marker lines
set -eu
cd "$(dirname "$0")/.."
triplets="aarch64-linux-gnu arm-linux-gnueabihf mips-linux-gnu"
jobs=$(nproc)
readme=no
if [ "${1:-}" = --readme ]; then
  readme=yes
elif [ $# -gt 0 ]; then
  echo "usage: sh scripts/size.sh [--readme]" >&2
  exit 2
fi

compilers=""
for t in $triplets; do
  compilers="$compilers g++-$t"
done
. scripts/apt-install.sh
# Standard output is the table: the message goes to standard error.
# shellcheck disable=SC2086
apt_install cmake make binutils qemu-user $compilers >&2

# The stripped size of the library built in $1 with the build type $2 and
# the extra cmake options $4; $3 strips.
stripped_size() {
  # shellcheck disable=SC2086
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE="$2" -DVORMAK_BUILD_TESTS=OFF \
        -DVORMAK_BUILD_TOOLS=OFF -DVORMAK_BUILD_EXAMPLES=OFF $4 >/dev/null
  cmake --build "$1" -j "$jobs" --target vormak >/dev/null
  "$3" -o "$1/libvormak.so.0.stripped" "$1/libvormak.so.0"
  wc -c <"$1/libvormak.so.0.stripped"
}

row() { # name, build directory stem, strip program, extra cmake options
  fast=$(stripped_size "$2-fast" Release "$3" "-DVORMAK_PROFILE=fast $4")
  small=$(stripped_size "$2-small" MinSizeRel "$3" "-DVORMAK_PROFILE=small $4")
  # The profiles need the same libraries.
  needed=$(LANG=C readelf -d "$2-small/libvormak.so.0" |
           sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ' | sed 's/ /, /g')
  echo "| $1 | $fast | $small | $needed |"
}

table() {
  echo "| Target | fast profile, stripped (bytes) | small profile, stripped (bytes) | Needs at run time |"
  echo "|---|---|---|---|"
  row x86-64 build-size/x86_64-linux-gnu strip ""
  for t in $triplets; do
    row "$t" "build-size/$t" "$t-strip" "-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/$t.cmake"
  done
}

if [ $readme = no ]; then
  table
  exit 0
fi
begin='<!-- size table: written by sh scripts/size.sh --readme -->'
end='<!-- end of the size table -->'
if ! grep -qxF "$begin" README.md || ! grep -qxF "$end" README.md; then
  echo "size: README.md lacks the size table's marker lines" >&2
  exit 1
fi
mkdir -p build-size
table >build-size/table.md
cat build-size/table.md
awk -v begin="$begin" -v end="$end" -v table=build-size/table.md '
  $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }' README.md >build-size/README.md
mv build-size/README.md README.md
