"""Time per pair of a batch of castel pairs (every frame against the next,
cycling through the 30 frames), the tool's defaults and pictures:
serially in this process, on local processes, and on a Dask LocalCluster
of worker processes over TCP; beside each, the matching time of a pair
(the printed total of its summary.txt) and the ratio of the time per pair
to it.

    PYTHONPATH=build/python python3 bench/bench_batch.py [--pairs 100] [--workers 2]
"""

import argparse
import os
import re
import shutil
import tempfile
import time
from pathlib import Path

from patchfield import batch

FRAMES = Path(os.environ.get("PATCHFIELD_IMAGES", "/usr/share/visp-images-data/ViSP-images")) / "mbt-depth/castel/castel"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", type=int, default=100)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()
    frames = sorted(FRAMES.glob("image_*.pgm"))
    pairs = [(str(frames[i % (len(frames) - 1)]), str(frames[i % (len(frames) - 1) + 1]), f"pair{i:03d}")
             for i in range(args.pairs)]
    work = Path(tempfile.mkdtemp(prefix="bench_batch_"))
    print(f"{args.pairs} castel pairs, 640 x 480, {os.cpu_count()} processors, load {os.getloadavg()[0]:.1f}")

    def report(label, seconds, rows, out):
        assert all(r["status"] == "done" for r in rows), [r for r in rows if r["status"] != "done"][:1]
        inside = sum(float(r["seconds"]) for r in rows) / len(rows)
        matching = sum(float(re.search(r"^time: .*total ([0-9.]+) s$", (out / r["name"] / "summary.txt").read_text(),
                                       re.M).group(1)) for r in rows) / len(rows)
        per_pair = seconds / len(rows)
        print(f"{label:42s} {per_pair:6.3f} s per pair ({seconds:6.1f} s; {inside:.3f} s inside a worker; "
              f"matching {matching:.3f} s, per pair / matching {per_pair / matching:.2f})")

    start = time.perf_counter()
    (work / "serial").mkdir()
    rows = [batch.run_pair(a, b, name, work / "serial", {}) for a, b, name in pairs]
    report("serially, in this process", time.perf_counter() - start, rows, work / "serial")

    start = time.perf_counter()
    rows = batch.run(pairs, work / "local", workers=args.workers)
    report(f"{args.workers} local processes", time.perf_counter() - start, rows, work / "local")

    import distributed

    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, protocol="tcp",
                                  dashboard_address=None, silence_logs=50) as cluster, distributed.Client(cluster) as client:
        start = time.perf_counter()
        rows = batch.run(pairs, work / "dask", client=client)
        report(f"Dask LocalCluster, {args.workers} workers over TCP", time.perf_counter() - start, rows,
               work / "dask")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
