#!/usr/bin/env python3
"""What a run of the tool costs beyond its compute: the wall time of
`patchfield match A B -o OUT` (every default output) against the total the
tool prints (decoded images to finished field), for this build and a
reference build, interleaved in one run, and `patchfield --version` alone.

    /usr/bin/python3 bench/wall_time.py --tool build/tools/patchfield \
        [--reference OTHER/tools/patchfield] [--rounds 7] [--options "-k 4"] [A B]

Prints, per tool, the medians of wall time, printed total and their
difference, and the wall time over the total."""
import argparse
import os
import re
import shlex
import shutil
import statistics
import subprocess
import tempfile
import time

IMAGES = os.environ.get("PATCHFIELD_IMAGES", "/usr/share/visp-images-data/ViSP-images")
CASTEL = IMAGES + "/mbt-depth/castel/castel/"


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed:\n{done.stderr}")
    return wall, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--reference")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("images", nargs="*", default=[CASTEL + "image_0000.pgm", CASTEL + "image_0005.pgm"])
    parser.add_argument("--options", default="", help="more options of patchfield match")
    args = parser.parse_args()
    extra = shlex.split(args.options)
    tools = {"this build": args.tool}
    if args.reference:
        tools["reference"] = args.reference
    work = tempfile.mkdtemp(prefix="patchfield_wall_")
    runs = {name: [] for name in tools}
    starts = {name: [] for name in tools}
    try:
        for _ in range(args.rounds):
            for name, tool in tools.items():
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                wall, text = timed([tool, "match", *args.images, "-o", out, *extra])
                total = float(re.search(r"total ([0-9.]+) s", text).group(1))
                runs[name].append((wall, total))
                starts[name].append(timed([tool, "--version"])[0])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{args.rounds} rounds, medians; load average {os.getloadavg()[0]:.1f}; {os.cpu_count()} processors")
    print("| tool | --version | wall | printed total | wall - total | wall / total |")
    print("|---|---|---|---|---|---|")
    for name in tools:
        wall = statistics.median(w for w, _ in runs[name])
        total = statistics.median(t for _, t in runs[name])
        over = statistics.median(w - t for w, t in runs[name])
        version = statistics.median(starts[name])
        print(f"| {name} | {version * 1000:.1f} ms | {wall:.3f} s | {total:.3f} s | {over:.3f} s | {wall / total:.2f} |")


if __name__ == "__main__":
    main()
