#!/usr/bin/env bash
# Runs one cross-built Windows program under wine: wine-run.sh PREFIX PROGRAM [ARGS...].
# wine-run.sh PREFIX --stop ends the prefix's wine server (the test run's last step).
#
# Headless and quiet: no debug channels, no Mono or Gecko installers, no desktop menu entries,
# no debugger on a crash (the program just ends with its failure status). The prefix is created
# on first use, under a lock, so that programs started in parallel (ctest -j, test discovery
# during a parallel build) never race to create it. Its wine server is started here too, under
# the same lock, and kept for a while after its last program ends: left to wine, a program
# starting just as the previous server quits, or beside another program starting a server, can
# lose its connection ("recvmsg: Connection reset by peer") and fail without having run. The
# program's exit status is this script's.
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

server=${OMBRELUXA_WINESERVER:-wineserver}
linger=${OMBRELUXA_WINESERVER_LINGER:-60}  # seconds the server outlives its last program

if [[ $1 == --stop ]]; then
  [[ -d $WINEPREFIX ]] && "$server" -k >/dev/null 2>&1 || true
  exit 0
fi

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    # wineboot returns before its registry is on disk; the server writes it when it exits.
    "$server" -w 9>&-
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      echo "wine-run.sh: could not create the wine prefix $WINEPREFIX" >&2
      exit 1
    fi
  fi
  # Starts the server unless one runs for this prefix already (then this fails at once). A new
  # server's first program also starts wine's own services, which live as long as the server;
  # started by a program of ours they would hold its output open, and ctest and test discovery
  # would wait for them. So a program that prints nothing starts them here. Neither may inherit
  # the lock, or it would be held for as long as the server lives.
  if "$server" -p"$linger" </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

"$wine" "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
