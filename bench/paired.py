#!/usr/bin/env python3
"""Times two commands pair by pair: A, B, A, B, ... and prints the median wall
time and CPU time of each, and the median of the per-pair ratios A/B, which
holds when the machine's speed drifts during the run. Wall time includes
starting the process from Python (about the same for both); CPU time is the
command's own. Peak memory is measured apart, with /usr/bin/time: a process
started from here inherits this one's high-water mark.

Usage: paired.py [--wall-only] [--names A B] RUNS LABEL 'COMMAND A' 'COMMAND B' [LABEL 'A' 'B' ...]
Commands are split as a shell splits words, run without a shell, with their
output discarded; a failing command is timed all the same. --wall-only leaves
CPU time out: only the command's own process and the children it waits for
are counted, and a Windows program under wine runs in a process of its own.
--names says what A and B are (after and before, unless given)."""
import os, shlex, statistics, sys, time


def run(argv):
    devnull = os.open(os.devnull, os.O_RDWR)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[
        (os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, _, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(devnull)
    return wall, usage.ru_utime + usage.ru_stime


def compare(runs, label, a, b, wall_only, names):
    a, b = shlex.split(a), shlex.split(b)
    for _ in range(max(1, runs // 10)):  # warm-up
        run(a), run(b)
    pairs = [(run(a), run(b)) for _ in range(runs)]
    med = lambda xs: statistics.median(xs)
    print(f"{label} ({runs} pairs, {names[0]} = A, {names[1]} = B):")
    for name, i, unit, scale in (("wall", 0, "ms", 1000), ("cpu", 1, "ms", 1000))[:1 if wall_only else 2]:
        ma, mb = med([p[0][i] for p in pairs]), med([p[1][i] for p in pairs])
        ratio = med([p[0][i] / p[1][i] for p in pairs if p[1][i] > 0])
        print(f"  {name:<5} A {ma * scale:9.2f} {unit}  B {mb * scale:9.2f} {unit}  A/B {ratio:5.2f}x")


args = sys.argv[1:]
wall_only = args[:1] == ["--wall-only"]
if wall_only:
    args.pop(0)
names = ("after", "before")
if args[:1] == ["--names"]:
    names = (args[1], args[2])
    args = args[3:]
runs = int(args.pop(0))
while args:
    compare(runs, args[0], args[1], args[2], wall_only, names)
    args = args[3:]
