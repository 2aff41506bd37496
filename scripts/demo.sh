#!/bin/sh
# Builds the library and runs the demonstration on the sample file.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
./build/examples/json_round_trip examples/sample.json
