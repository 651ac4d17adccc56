#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing, builds the default
# preset with warnings fatal, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

echo "== default: build and test"
cmake --preset default -DOMBRELUXA_WERROR=ON
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
