#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing, builds the default
# preset with warnings fatal, and runs the whole suite; then cross-builds the Windows DLL and its
# test programs (preset windows) and runs them under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

echo "== default: build and test"
cmake --preset default -DOMBRELUXA_WERROR=ON
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

echo "== windows: cross-build and test under wine"
scripts/install-deps.sh windows
cmake --preset windows -DOMBRELUXA_WERROR=ON
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
