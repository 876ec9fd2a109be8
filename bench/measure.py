#!/usr/bin/env python3
"""Times the export listers on each file and prints the comparison table.

Called by bench/run.sh, which builds kestrivo-dump and makes the files. Each
tool runs through hyperfine (one warm-up, then --runs timed runs, output to
/dev/null); peak memory is the maximum resident size from /usr/bin/time over
one more run.
"""
import argparse
import json
import os
import subprocess
import sys

# What the issue asks of kestrivo-dump.
LARGE_REAL = "libstdc++-6.dll"
SYNTHETIC_PREFIX = "synthetic-"
MAX_RATIO_WITH_ARGS = 3.0
MAX_SYNTHETIC_SECONDS = 1.5
MAX_SYNTHETIC_MIB = 200
MAX_RATIO_PRECISE = 5.0
WINE_FOLDER_NAME = "wine-i386-folder"
# A hostile 64 MiB file, quick or precise: processor time and peak memory.
MAX_HOSTILE_CPU_SECONDS = 2.0
MAX_HOSTILE_EXTRA_MIB = 64


def tools(dump, readobj):
    listed = [
        ("kestrivo-dump", [dump]),
        ("kestrivo-dump --no-args", [dump, "--no-args"]),
        ("kestrivo-dump --precise", [dump, "--precise"]),
        ("objdump -p", ["i686-w64-mingw32-objdump", "-p"]),
    ]
    if readobj:
        listed.append(("llvm-readobj --coff-exports", [readobj, "--coff-exports"]))
    return listed


def time_commands(commands, runs, json_path):
    """Median, user+system and run count of each command, by hyperfine."""
    args = ["hyperfine", "-N", "--style", "basic", "--warmup", "1", "--runs", str(runs),
            "--output", "null", "--export-json", json_path]
    args += [" ".join(quote(part) for part in command) for command in commands]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    with open(json_path) as f:
        results = json.load(f)["results"]
    return [(r["median"], r["user"] + r["system"], len(r["times"])) for r in results]


def quote(part):
    return "'" + part.replace("'", "'\\''") + "'" if any(c in part for c in " '\"\\") else part


def peak_mib(command):
    """Maximum resident set size of one run, in MiB."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1]) / 1024


def fastest_cpu(command, runs):
    """The least user+system time of `runs` runs, in seconds, and the peak resident MiB of them."""
    fastest, peak = None, 0.0
    for _ in range(runs):
        before = os.times()
        result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, check=True)
        after = os.times()
        cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        fastest = cpu if fastest is None else min(fastest, cpu)
        peak = max(peak, int(result.stderr.strip().splitlines()[-1]) / 1024)
    return fastest, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dump", required=True)
    parser.add_argument("--readobj", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine-folder", default="",
                        help="a folder of i386 DLLs listed with --precise in one process, against objdump -p")
    parser.add_argument("--hostile-folder", default="",
                        help="the bounds test's hostile files, each listed quick and --precise")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()

    listed = tools(options.dump, options.readobj)
    rows = []  # (file, tool, median, cpu, runs, ratio, mib, cpu ratio)
    load_before = os.getloadavg()[0]

    def measure(name, named_commands):
        timings = time_commands([c for _, c in named_commands], options.runs, os.path.join(options.work, name + ".json"))
        objdump = next(t for (tool, _), t in zip(named_commands, timings) if tool == "objdump -p")
        for (tool, command), (median, cpu, runs) in zip(named_commands, timings):
            rows.append((name, tool, median, cpu, runs, median / objdump[0], peak_mib(command), cpu / objdump[1]))

    for path in options.files:
        name = os.path.basename(path)
        print(f"==> timing {name} ({os.path.getsize(path) / 2**20:.1f} MiB)", flush=True)
        measure(name, [(tool, command + [path]) for tool, command in listed])
    if options.wine_folder:
        dlls = sorted(os.path.join(options.wine_folder, f) for f in os.listdir(options.wine_folder)
                      if f.endswith(".dll"))
        print(f"==> timing {len(dlls)} DLLs of {options.wine_folder} in one process each", flush=True)
        measure(WINE_FOLDER_NAME, [("kestrivo-dump --precise", [options.dump, "--precise"] + dlls),
                                   ("objdump -p", ["i686-w64-mingw32-objdump", "-p"] + dlls)])

    print(f"\nMedians of {options.runs} runs each (output to /dev/null); {os.cpu_count()} CPUs, load average "
          f"{load_before:.1f} before, {os.getloadavg()[0]:.1f} after. 'cpu s' is mean user+system time, which other "
          f"load on the machine inflates less than the wall-clock median.")
    header = ("file", "tool", "median s", "x objdump", "cpu s", "cpu x objdump", "peak MiB")
    lines = [header] + [(f, t, f"{m:.3f}", f"{r:.2f}", f"{c:.3f}", f"{cr:.2f}", f"{mib:.1f}")
                        for f, t, m, c, _, r, mib, cr in rows]
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    for k, line in enumerate(lines):
        print("  ".join(cell.ljust(widths[i]) if i < 2 else cell.rjust(widths[i]) for i, cell in enumerate(line)))
        if k == 0:
            print("  ".join("-" * w for w in widths))

    def row(file_test, tool):
        return next(r for r in rows if file_test(r[0]) and r[1] == tool)

    verdicts = []
    with_args = row(lambda f: f == LARGE_REAL, "kestrivo-dump")
    no_args = row(lambda f: f == LARGE_REAL, "kestrivo-dump --no-args")
    synthetic = row(lambda f: f.startswith(SYNTHETIC_PREFIX), "kestrivo-dump")
    verdicts.append((with_args[5] <= MAX_RATIO_WITH_ARGS,
                     f"{LARGE_REAL} with estimates: {with_args[5]:.2f}x objdump -p (goal <= {MAX_RATIO_WITH_ARGS}x; "
                     f"cpu {with_args[7]:.2f}x)"))
    verdicts.append((no_args[5] <= 1.0,
                     f"{LARGE_REAL} --no-args: {no_args[5]:.2f}x objdump -p (goal <= 1x; cpu {no_args[7]:.2f}x)"))
    verdicts.append((synthetic[2] < MAX_SYNTHETIC_SECONDS,
                     f"{synthetic[0]} with estimates: {synthetic[2]:.3f} s (goal < {MAX_SYNTHETIC_SECONDS} s)"))
    verdicts.append((synthetic[6] < MAX_SYNTHETIC_MIB,
                     f"{synthetic[0]} with estimates: {synthetic[6]:.1f} MiB peak (goal < {MAX_SYNTHETIC_MIB} MiB)"))
    precise = row(lambda f: f == LARGE_REAL, "kestrivo-dump --precise")
    verdicts.append((precise[5] <= MAX_RATIO_PRECISE,
                     f"{LARGE_REAL} --precise: {precise[5]:.2f}x objdump -p (goal <= {MAX_RATIO_PRECISE}x; "
                     f"cpu {precise[7]:.2f}x; peak {precise[6]:.1f} MiB)"))
    synthetic_precise = row(lambda f: f.startswith(SYNTHETIC_PREFIX), "kestrivo-dump --precise")
    verdicts.append((synthetic_precise[2] < MAX_SYNTHETIC_SECONDS,
                     f"{synthetic_precise[0]} --precise: {synthetic_precise[2]:.3f} s (goal < {MAX_SYNTHETIC_SECONDS} s; "
                     f"peak {synthetic_precise[6]:.1f} MiB)"))
    if options.wine_folder:
        wine = row(lambda f: f == WINE_FOLDER_NAME, "kestrivo-dump --precise")
        verdicts.append((wine[5] <= MAX_RATIO_PRECISE,
                         f"{WINE_FOLDER_NAME} --precise in one process: {wine[5]:.2f}x objdump -p "
                         f"(goal <= {MAX_RATIO_PRECISE}x; cpu {wine[7]:.2f}x; peak {wine[6]:.1f} MiB)"))
    if options.hostile_folder:
        print(f"\nHostile files of {options.hostile_folder}: the least processor time of {options.runs} runs "
              f"and the peak memory")
        for name in sorted(f for f in os.listdir(options.hostile_folder) if f.endswith(".dll")):
            path = os.path.join(options.hostile_folder, name)
            limit = os.path.getsize(path) / 2**20 + MAX_HOSTILE_EXTRA_MIB
            for mode, extra in (("quick", []), ("precise", ["--precise"])):
                cpu, mib = fastest_cpu([options.dump] + extra + [path], options.runs)
                print(f"  {name:26} {mode:8} cpu {cpu:5.2f} s  peak {mib:6.1f} MiB", flush=True)
                verdicts.append((cpu < MAX_HOSTILE_CPU_SECONDS and mib < limit,
                                 f"{name} {mode}: {cpu:.2f} s of processor time (goal < {MAX_HOSTILE_CPU_SECONDS} s), "
                                 f"{mib:.1f} MiB peak (goal < {limit:.0f} MiB)"))
    print()
    for ok, text in verdicts:
        print(("PASS  " if ok else "FAIL  ") + text)
    return 0 if all(ok for ok, _ in verdicts) else 1


if __name__ == "__main__":
    sys.exit(main())
