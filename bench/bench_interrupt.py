"""How long a Python patchfield.match takes to raise KeyboardInterrupt after
SIGINT: a child process starts an exact field of two random 360 x 480
images (some 15 s of work on one thread), or with --search the hashed
search of two random 2800 x 2800 images, the parent sends SIGINT --after
seconds into that stage and times the child's KeyboardInterrupt.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_interrupt.py --runs 10 --threads 1
    PYTHONPATH=build/python /usr/bin/python3 bench/bench_interrupt.py --runs 10 --threads 6 --search
"""

import argparse
import signal
import statistics
import subprocess
import sys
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
    patchfield.match(a, b, exact=exact, threads=int(sys.argv[1]), progress=started)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--after", type=float, default=1.0, help="seconds into the stage to send SIGINT")
    parser.add_argument("--search", action="store_true", help="time the hashed search, not the exact field")
    args = parser.parse_args()
    latencies = []
    for _ in range(args.runs):
        child = subprocess.Popen([sys.executable, "-c", CHILD, str(args.threads), "search" if args.search else "exact"], stdout=subprocess.PIPE, text=True)
        child.stdout.readline()
        time.sleep(args.after)
        child.send_signal(signal.SIGINT)
        sent = time.perf_counter()
        out = child.stdout.readline().strip()
        latencies.append(time.perf_counter() - sent)
        child.wait()
        if out != "KeyboardInterrupt":
            sys.exit(f"the run ended without KeyboardInterrupt: {out!r}")
    print(f"{'search' if args.search else 'exact field'}: SIGINT to KeyboardInterrupt over {args.runs} runs, {args.threads} thread(s): "
          f"median {statistics.median(latencies) * 1000:.1f} ms, max {max(latencies) * 1000:.1f} ms")


if __name__ == "__main__":
    main()
