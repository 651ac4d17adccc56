#!/usr/bin/env bash
# The main job, from a fresh machine: installs what the module and ombreluxa-sim need and the
# machine lacks (no test or benchmark packages), builds those two (preset tool: no tests, no
# benchmarks, in build/tool), and filters the shipped example,
# examples/noisy-chirp.csv (two noisy chirps, 8000 samples per second), through the module
# with a 4th-order Butterworth low-pass filter at 500 Hz, in frames of 80 samples (10 ms).
# Writes the filtered signal and its plot, and says where they are. JOBS=n limits the build
# to n parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tool

echo "== building the module and ombreluxa-sim (preset tool)"
cmake --preset tool >/dev/null
cmake --build --preset tool -j "${JOBS:-$(nproc)}" --target ombreluxa ombreluxa-sim

out="$PWD/build/example"
mkdir -p "$out"
# 4th-order Butterworth low-pass, cutoff 500 Hz at 8000 samples per second (bilinear
# transform, prewarped): NUM = g * (1 + z^-1)^4, DEN from the four poles.
num="[0.000933498613 0.003733994452 0.005600991678 0.003733994452 0.000933498613]"
den="[1 -2.976844334 3.422309529 -1.7861066 0.3555773823]"

echo "== filtering examples/noisy-chirp.csv"
build/tool/bin/ombreluxa-sim --num "$num" --den "$den" --frame 80 --sample-time 0.000125 \
  --final-states "$out/final-states.csv" --plot "$out/noisy-chirp-lowpass.png" \
  -o "$out/noisy-chirp-lowpass.csv" examples/noisy-chirp.csv

cat <<EOF

Done. The two noisy chirps went through the module's low-pass filter:
  input         $PWD/examples/noisy-chirp.csv
  output        $out/noisy-chirp-lowpass.csv
                (the input's layout: one row per sample, one column per channel)
  plot          $out/noisy-chirp-lowpass.png
                (each channel's input and output, and the filter's computed response)
  final states  $out/final-states.csv
                (the states after the last frame: one line per channel; --ic @FILE resumes)
The filter removes the noise above 500 Hz and, past 500 Hz, the chirps themselves: channel 0
(sweeping up) fades out, channel 1 (sweeping down) grows out of the noise. More in
examples/README.md; every option in build/tool/bin/ombreluxa-sim --help.
EOF
