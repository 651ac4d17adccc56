#!/usr/bin/env bash
# Builds the libFuzzer target with clang (preset fuzz, build/fuzz) and fuzzes the module for a
# bounded time, starting from the seeds in fuzz/corpus (which it never changes). New inputs go
# to build/fuzz/corpus, crashes to build/fuzz/artifacts.
#   scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-2}" --target fuzz_module

work=build/fuzz/corpus
artifacts=build/fuzz/artifacts/
mkdir -p "$work" "$artifacts"
# leaks are the ledger's to judge per input; LSan still runs at exit
ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  build/fuzz/bin/fuzz_module -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
  -artifact_prefix="$artifacts" "$work" fuzz/corpus
