#!/usr/bin/env python3
"""Compares two builds of ombreluxa-bench row by row, the two alternating on the same cores.

Each core takes an equal share of the rows both builds have. In every round each core runs its
rows through one build, then the other (the order swaps from round to round), with
--benchmark_repetitions medians; a row's figure for a build is the lowest of its rounds'
medians. A build's figure for a row changes from one process to the next (where the address
space puts the module and the buffers), so a row needs several rounds before its lowest median
is the build's own.

  scripts/paired-bench.py OLD_BENCH NEW_BENCH OUT_DIR CORE [CORE ...]

writes OUT_DIR/table.md (row, before, after, after/before) and the runs' JSON, and prints the
rows that slowed down most.
"""
import argparse
import concurrent.futures
import json
import os
import re
import statistics
import subprocess


def rows_of(bench, pattern):
    listed = subprocess.run([bench, "--benchmark_list_tests"], capture_output=True, text=True, check=True).stdout
    return [line.strip() for line in listed.splitlines() if pattern.search(line)]


def run(args, bench, core, rows, path):
    only = "^(" + "|".join(re.escape(r) for r in rows) + ")$"
    subprocess.run(["taskset", "-c", core, bench, "--benchmark_filter=" + only,
                    f"--benchmark_repetitions={args.reps}", f"--benchmark_min_time={args.min_time}",
                    "--benchmark_format=json", f"--benchmark_out={path}", "--benchmark_out_format=json"],
                   stdout=subprocess.DEVNULL, check=True)
    times = {}
    for r in json.load(open(path))["benchmarks"]:
        if r.get("run_type") == "iteration":
            times.setdefault(r["run_name"], []).append(r["cpu_time"])
    return {name: statistics.median(t) for name, t in times.items()}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("out")
    p.add_argument("cores", nargs="+")
    p.add_argument("--pattern", default=r"^BM_(Outputs|Filter|Kernel|HostCall)/", help="rows to compare (a regex)")
    p.add_argument("--rounds", type=int, default=4)
    p.add_argument("--reps", type=int, default=5)
    p.add_argument("--min-time", default="0.1")
    args = p.parse_args()

    pattern = re.compile(args.pattern)
    common = sorted(set(rows_of(args.old, pattern)) & set(rows_of(args.new, pattern)))
    if not common:
        raise SystemExit("paired-bench: no row matches in both builds")
    os.makedirs(args.out, exist_ok=True)
    cores = args.cores[: len(common)]  # every core a row at least
    shares = [common[i::len(cores)] for i in range(len(cores))]

    def share(i):
        best = {"old": {}, "new": {}}
        for k in range(args.rounds):
            order = ("old", "new") if k % 2 == 0 else ("new", "old")
            for which in order:
                bench = args.old if which == "old" else args.new
                path = f"{args.out}/{which}-{i}-{k}.json"
                for name, t in run(args, bench, cores[i], shares[i], path).items():
                    best[which][name] = min(t, best[which].get(name, t))
        return best

    with concurrent.futures.ThreadPoolExecutor(len(cores)) as pool:
        parts = list(pool.map(share, range(len(cores))))
    table = []
    for part in parts:
        for name, before in part["old"].items():
            after = part["new"].get(name)
            if after is not None:
                table.append((name, before, after, after / before))
    with open(f"{args.out}/table.md", "w") as t:
        t.write("| row | before | after | after/before |\n|---|---:|---:|---:|\n")
        for name, before, after, ratio in sorted(table):
            t.write(f"| `{name}` | {before:.3g} | {after:.3g} | {ratio:.3f} |\n")
    worst = sorted(table, key=lambda r: -r[3])
    print(f"{len(table)} rows, median ratio {statistics.median(r[3] for r in table):.3f}; slowest:")
    for name, before, after, ratio in worst[:10]:
        print(f"  {ratio:.3f}  {name}  {before:.4g} -> {after:.4g}")
    print("rows more than 5 % slower:", sum(1 for r in table if r[3] > 1.05))


if __name__ == "__main__":
    main()
