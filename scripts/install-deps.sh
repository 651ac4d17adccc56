#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and the machine lacks.
# Safe to run again: packages already present are not touched.
#   scripts/install-deps.sh              the build, the tests, the benchmarks and the tool
#   scripts/install-deps.sh --tool       the module and ombreluxa-sim alone (scripts/run-example.sh)
#   scripts/install-deps.sh fuzz windows and extra groups, asked for by name
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config)
tests=(googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind python3-numpy python3-scipy strace)  # scipy: the README tour's design; strace: docs/performance.md's system-call counts
tool=(libcli11-dev libsndfile1-dev gnuplot-nox libeigen3-dev)  # the command-line tool: options, audio, plots, poles

packages=("${build[@]}" "${tests[@]}" "${tool[@]}")
groups=()
for arg in "$@"; do
  case "$arg" in
    --tool) packages=("${build[@]}" "${tool[@]}") ;;
    *) groups+=("$arg") ;;
  esac
done
# Extra groups: fuzz (clang and its libFuzzer runtime), windows (mingw, wine).
for group in "${groups[@]+"${groups[@]}"}"; do
  case "$group" in
    fuzz)    packages+=(clang libclang-rt-14-dev) ;;
    windows) packages+=(mingw-w64 g++-mingw-w64-x86-64-posix wine64 wine binutils-mingw-w64-x86-64) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
