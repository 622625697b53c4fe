#!/usr/bin/env python3
"""Times vek-query over many piped queries against a plain line copy.

The queries are those of mail-queries.txt, repeated up to --queries lines
and piped in by cat. Each run times, in a turning order so that a busy
machine slows all alike: bench/line-copy (read a line, write it), vek-query
with the check processor and vek-query with the mail processor, each in
the default form, its output to /dev/null. The table gives the median and
the range of the runs, in wall time and in CPU time (user and system) of
the timed program alone, and each vek-query over the line copy.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def read_queries():
    with open(os.path.join(HERE, "mail-queries.txt"), encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f
                if line.strip() and not line.startswith("#")]


def write_input(path, count):
    queries = read_queries()
    with open(path, "w", encoding="utf-8") as f:
        for i in range(count):
            f.write(queries[i % len(queries)] + "\n")


def time_piped(command, input_path):
    """Wall and CPU seconds of command with input_path piped into it."""
    start = time.perf_counter()
    cat = subprocess.Popen(["cat", input_path], stdout=subprocess.PIPE)
    prog = subprocess.Popen(command, stdin=cat.stdout, stdout=subprocess.DEVNULL)
    cat.stdout.close()
    _, status, usage = os.wait4(prog.pid, 0)
    wall = time.perf_counter() - start
    cat.wait()
    prog.returncode = os.waitstatus_to_exitcode(status)
    if prog.returncode != 0:
        sys.exit(f"{' '.join(command)}: exit status {prog.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def summary(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench",
                        help="the release build directory (default: build-bench)")
    parser.add_argument("--queries", type=int, default=1_000_000,
                        help="lines of input (default: 1,000,000)")
    parser.add_argument("--runs", type=int, default=5,
                        help="runs of each program (default: 5)")
    args = parser.parse_args()

    vek_query = os.path.join(args.build, "tools", "vek-query")
    line_copy = os.path.join(args.build, "bench", "line-copy")
    commands = {
        "line copy": [line_copy],
        "vek-query (check)": [vek_query, "--processor=check"],
        "vek-query (mail)": [vek_query, "--processor=mail"],
    }
    goals = {"vek-query (check)": 12, "vek-query (mail)": 20}

    with tempfile.TemporaryDirectory() as tmp:
        input_path = os.path.join(tmp, "queries.txt")
        write_input(input_path, args.queries)
        walls = {name: [] for name in commands}
        cpus = {name: [] for name in commands}
        names = list(commands)
        for run in range(args.runs):
            turn = names[run % len(names):] + names[:run % len(names)]
            for name in turn:
                wall, cpu = time_piped(commands[name], input_path)
                walls[name].append(wall)
                cpus[name].append(cpu)

    base_wall = statistics.median(walls["line copy"])
    base_cpu = statistics.median(cpus["line copy"])
    print(f"{args.queries} queries, {args.runs} runs; median (lowest-highest), seconds")
    print(f"{'program':20} {'wall':22} {'cpu':22} {'wall ratio':>10} {'cpu ratio':>10} goal")
    for name in names:
        wall_ratio = statistics.median(walls[name]) / base_wall
        cpu_ratio = statistics.median(cpus[name]) / base_cpu
        goal = f"<= {goals[name]}" if name in goals else ""
        print(f"{name:20} {summary(walls[name]):22} {summary(cpus[name]):22} "
              f"{wall_ratio:10.2f} {cpu_ratio:10.2f} {goal}")


if __name__ == "__main__":
    main()
