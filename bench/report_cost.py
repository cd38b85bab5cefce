#!/usr/bin/env python3
"""What report.html costs a run: the wall time of `patchfield match A B -o OUT`
with every default output against the same run with --no-report,
interleaved in one run, and the report's size against the four pictures'.

    /usr/bin/python3 bench/report_cost.py --tool build/tools/patchfield [--rounds 7] [--size 4096] [A B]

--size N matches A and B upscaled bilinearly to N x N (as RESULTS.md's
4096 x 4096 pair) instead of the images as they are."""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np

IMAGES = os.environ.get("PATCHFIELD_IMAGES", "/usr/share/visp-images-data/ViSP-images")
CASTEL = IMAGES + "/mbt-depth/castel/castel/"
PICTURES = ("offsets.png", "coords.png", "rebuilt.png", "error.png")


def read_pgm(path):
    data = open(path, "rb").read()
    fields = data.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data[-width * height:], np.uint8).reshape(height, width)


def upscaled(image, size):
    """Bilinear, corner to corner."""
    h, w = image.shape
    y, x = np.linspace(0, h - 1, size), np.linspace(0, w - 1, size)
    y0, x0 = np.minimum(y.astype(int), h - 2), np.minimum(x.astype(int), w - 2)
    fy, fx = (y - y0)[:, None], (x - x0)[None, :]
    f = image.astype(np.float64)
    top = f[y0][:, x0] * (1 - fx) + f[y0][:, x0 + 1] * fx
    bottom = f[y0 + 1][:, x0] * (1 - fx) + f[y0 + 1][:, x0 + 1] * fx
    return np.rint(top * (1 - fy) + bottom * fy).astype(np.uint8)


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed:\n{done.stderr}")
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("images", nargs="*", default=[CASTEL + "image_0000.pgm", CASTEL + "image_0005.pgm"])
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="patchfield_report_")
    try:
        images = args.images
        if args.size:
            images = []
            for i, path in enumerate(args.images):
                image = upscaled(read_pgm(path), args.size)
                images.append(os.path.join(work, f"{i}.pgm"))
                with open(images[-1], "wb") as out:
                    out.write(b"P5\n%d %d\n255\n" % (args.size, args.size) + image.tobytes())
        walls = {"with report": [], "--no-report": []}
        out = os.path.join(work, "out")
        for _ in range(args.rounds):
            for name, extra in (("with report", []), ("--no-report", ["--no-report"])):
                shutil.rmtree(out, ignore_errors=True)
                walls[name].append(timed([args.tool, "match", *images, "-o", out, *extra]))
        shutil.rmtree(out, ignore_errors=True)
        timed([args.tool, "match", *images, "-o", out])
        report = os.path.getsize(os.path.join(out, "report.html"))
        pictures = sum(os.path.getsize(os.path.join(out, p)) for p in PICTURES)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{args.rounds} rounds, medians; load average {os.getloadavg()[0]:.1f}; {os.cpu_count()} processors")
    with_report, without = statistics.median(walls["with report"]), statistics.median(walls["--no-report"])
    differences = [a - b for a, b in zip(walls["with report"], walls["--no-report"])]
    print("| run | wall |\n|---|---|")
    print(f"| with report.html | {with_report:.3f} s |\n| --no-report | {without:.3f} s |")
    print(f"report: {statistics.median(differences):.3f} s per run (median of the rounds' differences), "
          f"{statistics.median(differences) / with_report:.1%} of the wall time; "
          f"{report / 1e6:.2f} MB, {report / pictures:.2f} x the four pictures ({pictures / 1e6:.2f} MB)")


if __name__ == "__main__":
    main()
