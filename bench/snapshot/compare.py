#!/usr/bin/env python3
"""Two builds of snapshot_bench side by side, in one run.

    compare.py BEFORE AFTER [--rounds N] [--runs N] [-- snapshot_bench arguments]

BEFORE and AFTER are snapshot_bench executables (say, of two commits). They run in turns, N rounds,
so that both see the same machine load; the table holds, per input file, the median over the rounds
of each stage of the warm call (itself the median of --runs calls), the first call, the peak memory
and Pygments' time, and after/before ratios. Optionally BEFORE_STAGES and AFTER_STAGES (bench_stages
executables, given with --stages B A) add the canvas's own stages on a fresh canvas.
"""

import argparse
import re
import statistics
import subprocess
import sys

STAGE_LINE = re.compile(r"^\s+(first|warm)\s+total\s+([\d.]+) ms \| (.*)$")
FILE_LINE = re.compile(r"^(\S+) \((\d+) lines\): (\d+) x (\d+) px")
WARM_CALLS = re.compile(r"warm calls: median ([\d.]+) ms, best ([\d.]+) ms")
PEAK = re.compile(r"peak memory of a warm call: ([\d.]+) MiB = ([\d.]+) x the canvas")
PYGMENTS = re.compile(r"Pygments ImageFormatter: .* first ([\d.]+) ms, warm ([\d.]+) ms")
CANVAS_STAGES = re.compile(r"canvas (\d+) x (\d+), .*: (.*) \| total ([\d.]+)")


def parse_bench(text):
    """{file label: {metric: value}} from one snapshot_bench output."""
    files = {}
    current = None
    for line in text.splitlines():
        m = FILE_LINE.match(line)
        if m:
            current = files.setdefault(f"{m.group(2)} lines, {m.group(3)} x {m.group(4)}", {})
            continue
        if current is None:
            continue
        m = STAGE_LINE.match(line)
        if m:
            kind = m.group(1)
            current[f"{kind} total"] = float(m.group(2))
            for part in m.group(3).split("|"):
                part = part.strip().removesuffix(" ms")
                name, value = part.rsplit(None, 1)
                current[f"{kind} {name}"] = float(value)
            continue
        m = WARM_CALLS.search(line)
        if m:
            current["warm best"] = float(m.group(2))
            continue
        m = PEAK.search(line)
        if m:
            current["peak MiB"] = float(m.group(1))
            current["peak / canvas"] = float(m.group(2))
            continue
        m = PYGMENTS.search(line)
        if m:
            current["pygments first"] = float(m.group(1))
            current["pygments warm"] = float(m.group(2))
    return files


def parse_stages(text):
    m = CANVAS_STAGES.search(text)
    if not m:
        return {}
    values = {}
    words = m.group(3).split()
    for name, value in zip(words[::2], words[1::2]):
        values[f"canvas {name}"] = float(value)
    values["canvas total"] = float(m.group(4))
    return {f"{m.group(1)} x {m.group(2)}": values}


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def median_of(samples):
    """{label: {metric: [values]}} -> {label: {metric: median}}"""
    return {label: {k: statistics.median(v) for k, v in metrics.items()} for label, metrics in samples.items()}


def collect(into, parsed):
    for label, metrics in parsed.items():
        for k, v in metrics.items():
            into.setdefault(label, {}).setdefault(k, []).append(v)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--stages", nargs=2, metavar=("BEFORE_STAGES", "AFTER_STAGES"))
    args, rest = parser.parse_known_args()
    args.rest = [a for a in rest if a != "--"]

    samples = {"before": {}, "after": {}}
    for round_ in range(args.rounds):
        for which in ("before", "after"):
            binary = args.before if which == "before" else args.after
            collect(samples[which], parse_bench(run([binary, "--runs", str(args.runs), *args.rest])))
            if args.stages:
                stages = args.stages[0] if which == "before" else args.stages[1]
                for size in (["3081", "3321"], ["3108", "31101"]):
                    collect(samples[which], parse_stages(run([stages, "21" if size[1] == "3321" else "5", *size])))
        print(f"round {round_ + 1} of {args.rounds} done", file=sys.stderr)

    before, after = median_of(samples["before"]), median_of(samples["after"])
    for label in before:
        print(f"\n{label} (medians of {args.rounds} rounds; times in ms)")
        print(f"  {'':28} {'before':>10} {'after':>10} {'after/before':>13}")
        for metric in before[label]:
            b, a = before[label][metric], after.get(label, {}).get(metric)
            if a is None:
                continue
            ratio = f"{a / b:13.2f}" if b > 0 else f"{'':13}"
            print(f"  {metric:28} {b:10.2f} {a:10.2f} {ratio}")
        if "pygments warm" in before[label]:
            for which, values in (("before", before[label]), ("after", after[label])):
                print(f"  Pygments warm / ours warm, {which}: {values['pygments warm'] / values['warm total']:.1f}x"
                      f" (best call {values['pygments warm'] / values['warm best']:.1f}x)")


if __name__ == "__main__":
    main()
