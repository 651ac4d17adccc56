#!/usr/bin/env bash
# Runs one cross-built Windows program under wine: wine-run.sh PREFIX PROGRAM [ARGS...].
#
# Headless and quiet: no debug channels, no Mono or Gecko installers, no desktop menu entries,
# no debugger on a crash (the program just ends with its failure status). The prefix is created
# on first use, under a lock, so that programs started in parallel (ctest -j, test discovery
# during a parallel build) never race to create it. The program's exit status is this script's.
# Windows text output ends its lines with CR LF; the CRs are taken out of standard output so that
# tools reading it (gtest_discover_tests, ctest's pass/fail patterns) see plain lines.
set -euo pipefail

if (($# < 2)); then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
export WINEPREFIX=$1
shift

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

wine=${OMBRELUXA_WINE:-wine}
if ! command -v "$wine" >/dev/null 2>&1; then
  echo "wine-run.sh: $wine not found (scripts/install-deps.sh windows installs it)" >&2
  exit 127
fi

mkdir -p "$(dirname "$WINEPREFIX")"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
      # wineboot returns before its registry is on disk; the server writes it when it exits.
      wineserver -w
      if [[ ! -f $WINEPREFIX/system.reg ]]; then
        echo "wine-run.sh: could not create the wine prefix $WINEPREFIX" >&2
        exit 1
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi

"$wine" "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
