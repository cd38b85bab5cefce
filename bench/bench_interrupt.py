"""How long a Python patchfield.match takes to raise KeyboardInterrupt after
SIGINT: a child process starts an exact field of two random 360 x 480
images (some 15 s of work on one thread), or with --search the hashed
search of two random 2800 x 2800 images, the parent sends SIGINT --after
seconds into that stage and times the child's KeyboardInterrupt (--patch 16:
the search at patch side 16, on the module engine); with --batch, a local
batch.run of 6 pairs of random 1400 x 1400 images on 2 processes (one thread
each), timed to the end of the child and its workers; with --tool, the
command-line tool's search of the same 2800 x 2800 pair with the options of
--tool-options (such as --sequential), timed to the tool's exit.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_interrupt.py --runs 10 --threads 1
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_interrupt.py --runs 10 --threads 6 --search
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_interrupt.py --runs 5 --batch --after 2
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_interrupt.py --runs 5 --search --patch 16
    /usr/bin/python3 bench/bench_interrupt.py --runs 5 --tool build/tools/patchfield --tool-options=--sequential
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CHILD = """
import sys, numpy as np, patchfield
exact = sys.argv[2] == "exact"
rng = np.random.default_rng(3)
a, b = (rng.integers(0, 256, (360, 480) if exact else (2800, 2800), dtype=np.uint8) for _ in range(2))
shown = []
def started(stage, done, total):  # the stage timed has begun
    if stage in ("exact", "search") and not shown:
        shown.append(print("matching", flush=True))
try:
    patchfield.match(a, b, exact=exact, patch=int(sys.argv[3]), threads=int(sys.argv[1]), progress=started)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""

BATCH_CHILD = """
import shutil, sys, tempfile
from pathlib import Path
import numpy as np
from patchfield import batch
if __name__ == "__main__":
    folder = Path(tempfile.mkdtemp())
    rng = np.random.default_rng(11)
    pairs = []
    for i in range(6):
        image = rng.integers(0, 256, (1400, 1400), dtype=np.uint8)
        for name, pixels in (("a", image), ("b", np.roll(image, 2, axis=0) // 2 + 60)):
            (folder / f"{name}{i}.pgm").write_bytes(b"P5 1400 1400 255\\n" + pixels.tobytes())
        pairs.append((folder / f"a{i}.pgm", folder / f"b{i}.pgm"))
    try:
        print("matching", flush=True)
        batch.run(pairs, folder / "out", workers=2, threads=1, pictures=False)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
    finally:
        shutil.rmtree(folder)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--after", type=float, default=1.0, help="seconds into the stage to send SIGINT")
    parser.add_argument("--search", action="store_true", help="time the hashed search, not the exact field")
    parser.add_argument("--batch", action="store_true", help="time a local batch.run to the end of its processes")
    parser.add_argument("--patch", type=int, default=8, help="patch side of the Python search")
    parser.add_argument("--tool", help="time this patchfield tool's search instead of Python's")
    parser.add_argument("--tool-options", default="", help="options of the tool's match, in one word list")
    args = parser.parse_args()
    if args.tool:
        return time_tool(args)
    latencies = []
    for _ in range(args.runs):
        command = (["-c", BATCH_CHILD] if args.batch else
                   ["-c", CHILD, str(args.threads), "search" if args.search else "exact", str(args.patch)])
        child = subprocess.Popen([sys.executable, *command], stdout=subprocess.PIPE, text=True)
        child.stdout.readline()
        time.sleep(args.after)
        child.send_signal(signal.SIGINT)
        sent = time.perf_counter()
        out = child.stdout.readline().strip()
        if args.batch:
            child.wait()
        latencies.append(time.perf_counter() - sent)
        child.wait()
        if out != "KeyboardInterrupt":
            sys.exit(f"the run ended without KeyboardInterrupt: {out!r}")
    kind = "batch" if args.batch else f"search, patch {args.patch}" if args.search else "exact field"
    print(f"{kind}: SIGINT to KeyboardInterrupt over {args.runs} runs, {'2 processes of 1 thread' if args.batch else f'{args.threads} thread(s)'}: "
          f"median {statistics.median(latencies) * 1000:.1f} ms, max {max(latencies) * 1000:.1f} ms")


def time_tool(args):
    """SIGINT --after seconds into the tool's search; the time to its exit."""
    import numpy as np

    folder = tempfile.mkdtemp()
    try:
        rng = np.random.default_rng(3)
        images = []
        for name in ("a", "b"):
            images.append(os.path.join(folder, f"{name}.pgm"))
            with open(images[-1], "wb") as file:
                file.write(b"P5 2800 2800 255\n" + rng.integers(0, 256, (2800, 2800), dtype=np.uint8).tobytes())
        out = os.path.join(folder, "out")
        latencies = []
        for _ in range(args.runs):
            child = subprocess.Popen([args.tool, "match", *images, "-o", out, "--threads", str(args.threads),
                                      "--progress", *args.tool_options.split()],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            for line in child.stderr:
                if "search, iteration 1 of" in line:
                    break
            time.sleep(args.after)
            child.send_signal(signal.SIGINT)
            sent = time.perf_counter()
            child.communicate()
            latencies.append(time.perf_counter() - sent)
            if child.returncode != -signal.SIGINT or os.path.exists(out):
                sys.exit(f"the tool ended with status {child.returncode}, output folder left: {os.path.exists(out)}")
    finally:
        shutil.rmtree(folder)
    print(f"tool search {args.tool_options}: SIGINT to exit over {args.runs} runs, {args.threads} thread(s): "
          f"median {statistics.median(latencies) * 1000:.1f} ms, max {max(latencies) * 1000:.1f} ms")


if __name__ == "__main__":
    main()
