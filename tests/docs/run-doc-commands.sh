#!/usr/bin/env bash
# Runs the commands a document shows, as typed, so that they cannot rot. Every ```sh block of
# DOC runs, in order, each as its own bash script (-e, -u, pipefail), in one scratch folder laid
# out as the top of a fresh source tree after scripts/run-example.sh and scripts/test-all.sh:
# examples/ copied from the sources, build/tool/bin and build/default/bin holding this build's
# ombreluxa-sim and module. ```shell marks commands too long to run here (builds, benchmarks,
# the whole suite): they are read for their syntax alone. Every ```python block runs too, with a python3 that has numpy and scipy; a
# file it writes that the sources ship under examples/ must hold the same numbers. And every
# path of the source tree the document names (host/entry.cpp, tools/io/, block/dfilter*.cpp)
# must exist, so that its picture of the tree stays true, and so must every file it links to.
#   run-doc-commands.sh DOC SOURCE_DIR TOOL MODULE [paths]
# With "paths", only the paths are checked: for manuals whose commands are too long to run here.
set -euo pipefail
doc=$1 source_dir=$2 tool=$3 module=$4 only=${5:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ombreluxa-doc.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp -R "$source_dir/examples" "$scratch/examples"
for bin in "$scratch/build/tool/bin" "$scratch/build/default/bin"; do
  mkdir -p "$bin"
  ln -s "$tool" "$bin/ombreluxa-sim"
  ln -s "$module" "$bin/$(basename "$module")"
done

python=
for p in python3 /usr/bin/python3; do
  if command -v "$p" >/dev/null && "$p" -c 'import numpy, scipy' 2>/dev/null; then python=$p; break; fi
done

# the blocks, each to a file of its own: N-sh, N-shell or N-python, N from 1 in the document's order
blocks="$scratch/.blocks"
mkdir "$blocks"
awk -v dir="$blocks" '
  /^```(sh|shell|python)$/ && !inside { inside = 1; n++; kind = substr($0, 4); file = dir "/" n "-" kind; printf "" > file; next }
  /^```$/ && inside { inside = 0; close(file); next }
  inside { print > file }
' "$doc"

failed=0 ran=0
[ "$only" = paths ] && rm -f "$blocks"/*-sh "$blocks"/*-python
for file in $(ls "$blocks" | sort -n); do
  line=$(awk -v n="${file%%-*}" '/^```(sh|shell|python)$/ { if (++k == n) { print NR; exit } }' "$doc")
  case "$file" in
    *-shell)  # too long to run here: read for its syntax alone
      bash -n "$blocks/$file" 2>"$blocks/$file.out" ||
        { echo "$doc:$line: the block is not valid shell:" >&2; sed 's/^/    /' "$blocks/$file.out" >&2; failed=$((failed + 1)); }
      continue ;;
    *-sh) (cd "$scratch" && bash -euo pipefail "$blocks/$file") >"$blocks/$file.out" 2>&1 || status=$? ;;
    *-python)
      if [ -z "$python" ]; then
        echo "$doc:$line: a python block, and no python3 here has numpy and scipy (scripts/install-deps.sh installs them)" >&2
        failed=$((failed + 1)); continue
      fi
      (cd "$scratch" && "$python" "$blocks/$file") >"$blocks/$file.out" 2>&1 || status=$? ;;
  esac
  ran=$((ran + 1))
  if [ "${status:-0}" -ne 0 ]; then
    echo "$doc:$line: the block exited with status $status:" >&2
    sed 's/^/    /' "$blocks/$file" >&2
    echo "  its output:" >&2
    sed 's/^/    /' "$blocks/$file.out" >&2
    failed=$((failed + 1))
  fi
  unset status
done

# files the python blocks wrote that the sources ship: the same numbers
for shipped in "$source_dir"/examples/*.txt; do
  written="$scratch/$(basename "$shipped")"
  [ -f "$written" ] || continue
  "$python" -c '
import sys, numpy
a, b = numpy.loadtxt(sys.argv[1], ndmin=2), numpy.loadtxt(sys.argv[2], ndmin=2)
sys.exit(0 if a.shape == b.shape and numpy.allclose(a, b, rtol=1e-12, atol=1e-15) else 1)
' "$written" "$shipped" || { echo "$doc: examples/$(basename "$shipped") is not what the document's python block writes" >&2; failed=$((failed + 1)); }
done

# the tree's paths it names
rooms='host|block|rtp|standin|tools|tests|bench|fuzz|examples|scripts|cmake|docs|\.ci'
for path in $(grep -oE "(^|[^A-Za-z0-9_./-])($rooms)/[A-Za-z0-9_.*/-]*" "$doc" | sed -E 's/^[^a-z.]//; s/\.+$//' | sort -u); do
  compgen -G "$source_dir/$path" >/dev/null ||
    { echo "$doc: names $path, which the source tree does not have" >&2; failed=$((failed + 1)); }
done
# its links to files, relative to its folder
for target in $(grep -oE '\]\([^)#[:space:]]+' "$doc" | sed 's/^](//' | grep -vE '^[a-z]+:' | sort -u); do
  [ -e "$(dirname "$doc")/$target" ] ||
    { echo "$doc: links to $target, which the source tree does not have" >&2; failed=$((failed + 1)); }
done

[ "$ran" -gt 0 ] || [ "$only" = paths ] || { echo "$doc: no sh or python block" >&2; exit 1; }
echo "$doc: $ran blocks, $failed failed"
[ "$failed" -eq 0 ]
