#!/bin/sh
# Installs the build and test tools this project needs, only where missing.
set -eu
# shellcheck source=scripts/apt-install.sh
. "$(dirname "$0")/apt-install.sh"
apt_install cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev clang clang-format \
            libfast-float-dev libdragonbox-dev locales-all \
            libclang-rt-14-dev python3 python3-pytest abigail-tools \
            python3-dev python3-setuptools python3-wheel python3-venv python3-build
