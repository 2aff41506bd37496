#!/bin/sh
# Checks that every C and C++ source is in the layout .clang-format describes
# (clang-format --dry-run, warnings as errors); the test command runs it.
# Reformat with: git ls-files '*.c' '*.h' '*.cpp' '*.hpp' | xargs clang-format -i
set -eu
cd "$(dirname "$0")/.."
git ls-files '*.c' '*.h' '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
