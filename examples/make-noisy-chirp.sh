#!/bin/sh
# Writes the shipped example signal, noisy-chirp.csv, to standard output: 0.5 s at 8000 samples
# per second, two channels. Channel 0 sweeps up from 20 Hz to 1200 Hz, channel 1 sweeps down
# from 1200 Hz to 20 Hz; each carries its own white noise (roughly Gaussian, standard
# deviation 0.2). The noise comes from a fixed-seed Park-Miller generator whose products stay
# exact in awk's doubles, so any POSIX awk writes the same file:
#   examples/make-noisy-chirp.sh > examples/noisy-chirp.csv
set -eu
exec awk -v rate=8000 -v rows=4000 -v f0=20 -v f1=1200 'BEGIN {
    seed = 20240601
    pi = atan2(0, -1)
    T = rows / rate
    printf "# noisy two-channel chirp: %d samples at %d per second (sample time %.9g s)\n", rows, rate, 1 / rate
    printf "# column 1: 0.7 * chirp %d Hz up to %d Hz, plus noise; column 2: 0.5 * chirp %d Hz down to %d Hz, plus noise\n", f0, f1, f1, f0
    for (n = 0; n < rows; n++) {
        t = n / rate
        up = 2 * pi * (f0 * t + (f1 - f0) * t * t / (2 * T))
        down = 2 * pi * (f1 * t - (f1 - f0) * t * t / (2 * T))
        printf "%.6g,%.6g\n", 0.7 * sin(up) + 0.2 * gauss(), 0.5 * sin(down) + 0.2 * gauss()
    }
}
# uniform in (0, 1)
function uniform() { seed = (16807 * seed) % 2147483647; return seed / 2147483647 }
# sum of 12 uniforms minus 6: mean 0, standard deviation 1
function gauss(   i, s) { s = 0; for (i = 0; i < 12; i++) s += uniform(); return s - 6 }'
