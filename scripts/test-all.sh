#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing, builds the default
# preset with warnings fatal and runs the whole suite; then the same suite and a 2000-case
# validation under the sanitizers (preset asan), a minute of fuzzing for each of the two fuzz
# targets, the module and the tool's parsers (preset fuzz, clang) and valgrind's memcheck on
# the command-line tool; last, cross-builds the Windows DLL and its test
# programs (preset windows) and runs them under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# As many parallel jobs as the machine has processors (nproc), unless JOBS=n says otherwise.
jobs=${JOBS:-$(nproc)}

echo "== default: build and test"
cmake --preset default -DOMBRELUXA_WERROR=ON
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

echo "== asan: build, test and validate 2000 cases under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
# A fixed seed, so that a run's verdict is the same on every machine; VALIDATE_SEED=S draws others.
# The case numbers it logs before each case go to a file, shown when the run fails.
log=build/asan/validate-cases.log
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/asan/bin/ombreluxa-sim validate --cases 2000 --seed "${VALIDATE_SEED:-20261222}" 2>"$log" ||
  { tail -n 40 "$log"; exit 1; }

echo "== fuzz: libFuzzer on the module and on the tool's parsers, 60 s each (clang, preset fuzz)"
JOBS="$jobs" scripts/fuzz.sh 60

echo "== valgrind: memcheck on a command-line run and a short validation (no error, no byte lost)"
memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)
"${memcheck[@]}" build/default/bin/ombreluxa-sim --num "[0.2 0.2]" --den "[1 -0.6]" --frame 80 \
  --sample-time 0.000125 --tune "20:NUM=[0.1 0.3]" --final-states /dev/null -o /dev/null examples/noisy-chirp.csv
"${memcheck[@]}" build/default/bin/ombreluxa-sim validate --cases 100 --seed "${VALIDATE_SEED:-20261222}" >/dev/null \
  2>build/default/validate-cases.log || { tail -n 40 build/default/validate-cases.log; exit 1; }
echo "valgrind: no error, no byte lost"

echo "== windows: cross-build and test under wine"
scripts/install-deps.sh windows
cmake --preset windows -DOMBRELUXA_WERROR=ON
cmake --build --preset windows -j "$jobs"
# Under load, wine now and then loses a program it starts (no output at all, or the process gone
# mid-run; seen about once in ten runs of the whole suite at 15 jobs, on tests that pass
# alone). A failed test is run again, up to three times in all: a real fault fails every time.
ctest --preset windows -j "$jobs" --repeat until-pass:3
