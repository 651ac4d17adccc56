#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (preset fuzz, build/fuzz) and fuzzes each for a
# bounded time, starting from its seeds (which it never changes):
#   fuzz_module   the module: direct calls and host actions, and validation cases checked
#                 against the reference (seeds fuzz/corpus)
#   fuzz_parsers  the tool's parsers: vector literals, CSV lines, tunings (--tune), values
#                 (seeds fuzz/corpus-parsers)
# New inputs go to build/fuzz/corpus/<target>, crashes to build/fuzz/artifacts/<target>/.
#   scripts/fuzz.sh [SECONDS [TARGET...]]   (default 60 seconds for each of both targets)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_module fuzz_parsers)

scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

for target in "${targets[@]}"; do
  case $target in
    fuzz_module) seeds=fuzz/corpus ;;
    fuzz_parsers) seeds=fuzz/corpus-parsers ;;
    *) echo "fuzz.sh: no target $target" >&2; exit 2 ;;
  esac
  work=build/fuzz/corpus/$target
  artifacts=build/fuzz/artifacts/$target/
  mkdir -p "$work" "$artifacts"
  echo "== $target for $seconds s"
  # leaks are the ledger's to judge per input; LSan still runs at exit
  ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    build/fuzz/bin/$target -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$artifacts" "$work" "$seeds"
done
