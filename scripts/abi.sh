#!/bin/sh
# The exported interface of libvormak.so.0 against its baseline,
# abi/libvormak.abi (abidw's description of the functions, the records and
# every type they reach, from the public headers in include/vormak/):
#
#   sh scripts/abi.sh check [BUILD_DIR]    fails on any difference (abidiff)
#   sh scripts/abi.sh update [BUILD_DIR]   writes the baseline anew
#
# BUILD_DIR (default build) holds a native RelWithDebInfo build: the types
# are read from its debug information. A removed or changed function or
# record fails the check; so does an added function until the baseline is
# updated in the same commit.
set -eu
cd "$(dirname "$0")/.."
mode=${1:-check}
build=${2:-build}
baseline=abi/libvormak.abi
lib=$build/libvormak.so.0

if [ ! -f "$lib" ]; then
  echo "abi: no $lib; build the library first" >&2
  exit 2
fi
# Source paths are written relative to the project, so the file does not
# depend on where the project was cloned.
describe() {
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --headers-dir include/vormak \
        --drop-private-types "$lib" | sed "s|path='$PWD/|path='|"
}

case $mode in
update)
  mkdir -p abi
  describe >"$baseline"
  echo "abi: wrote $baseline"
  ;;
check)
  current=$build/libvormak.abi
  describe >"$current"
  if abidiff "$baseline" "$current"; then
    echo "abi: libvormak.so.0 matches $baseline"
  else
    echo "abi: libvormak.so.0 differs from $baseline (above). If the change is meant," >&2
    echo "abi: and the SONAME still holds, run 'sh scripts/abi.sh update' and commit it." >&2
    exit 1
  fi
  ;;
*)
  echo "usage: sh scripts/abi.sh check|update [BUILD_DIR]" >&2
  exit 2
  ;;
esac
