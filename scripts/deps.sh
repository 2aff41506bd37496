#!/bin/sh
# Installs the build and test tools this project needs, only where missing.
set -eu
need=""
for pkg in cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev clang \
           libfast-float-dev libdragonbox-dev locales-all \
           libclang-rt-14-dev python3 python3-pytest abigail-tools; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
  echo "installing:$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $need >/dev/null
fi
