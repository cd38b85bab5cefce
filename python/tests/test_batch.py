"""patchfield.batch.run on local processes and on a Dask LocalCluster of two
worker processes over TCP, one of them killed in the middle of a pair."""

import csv
import os
import signal
import threading
import time

import numpy as np
import pytest

import patchfield
from conftest import IMAGES, read_pnm, write_pnm
from patchfield import batch

WRITTEN = set(batch.FILES)  # the tool's files: a pair is run by the tool's routine


def check_outputs(out_dir, rows, pairs):
    """Every complete pair holds all its files and the field of an in-process
    match; nothing half-written is left; batch.csv holds the returned rows."""
    assert not [p.name for p in out_dir.iterdir() if batch.STAGING in p.name or p.name.endswith(".lock")]
    with open(out_dir / "batch.csv", newline="") as file:
        table = list(csv.DictReader(file))
    assert [r["name"] for r in table] == [r["name"] for r in rows]
    assert [r["status"] for r in table] == [r["status"] for r in rows]
    for row in rows:
        if row["status"] != "failed":
            assert {p.name for p in (out_dir / row["name"]).iterdir()} == WRITTEN
    a, b, name = pairs[0]
    expected = patchfield.match(read_pnm(a), read_pnm(b))
    np.testing.assert_array_equal(np.load(out_dir / name / "rows.npy"), expected.rows[..., 0])
    assert rows[0]["mean_ssd"] == pytest.approx(expected.ssd.mean(), abs=1e-3)


def kill_a_writer(out, pids):
    """Kills a worker holding the lock of a pair whose staging folder has
    files in it; returns (its pid, that folder), or None if none is found."""
    for staging in out.glob(f".*{batch.STAGING}*"):
        name = staging.name[1 : staging.name.index(batch.STAGING)]
        try:
            written = any(staging.iterdir())
            lock = os.stat(out / f".{name}.lock")
        except OSError:
            continue
        if not written:
            continue
        inode = f":{lock.st_ino} "
        for line in open("/proc/locks"):
            fields = line.split()
            if "FLOCK" in fields and inode in line and int(fields[4]) in pids:
                pid = int(fields[4])
                os.kill(pid, signal.SIGKILL)
                time.sleep(0.2)
                if staging.exists():  # killed before it could finish the pair
                    return pid, staging.name
    time.sleep(0.005)
    return None


def test_local_processes_resume_skip_and_report_failures(tmp_path, castel):
    a, b = castel
    for i in range(3):
        write_pnm(tmp_path / f"f{i}.pgm", np.roll(a, 3 * i, axis=1))
    write_pnm(tmp_path / "tiny.pgm", a[:5, :5])
    pairs = [(tmp_path / "f0.pgm", tmp_path / "f1.pgm", "first"), (tmp_path / "f1.pgm", tmp_path / "f2.pgm")]
    pairs += [(tmp_path / "f2.pgm", None), (tmp_path / "tiny.pgm", tmp_path / "f0.pgm"), (tmp_path / "gone.pgm", tmp_path / "f0.pgm")]
    out = tmp_path / "out"
    rows = batch.run(pairs, out, workers=2)
    assert [r["name"] for r in rows] == ["first", "f1-f2", "f2-self", "tiny-f0", "gone-f0"]
    assert [r["status"] for r in rows] == ["done", "done", "done", "failed", "failed"]
    assert "smaller than the 8 x 8 patch" in rows[3]["message"] and "gone.pgm" in rows[4]["message"]
    assert (rows[0]["a_height"], rows[0]["a_width"]) == a.shape
    check_outputs(out, rows, [(str(p[0]), str(p[1]), "first") for p in pairs[:1]])
    again = batch.run(pairs, out, workers=2)
    assert [r["status"] for r in again] == ["skipped"] * 3 + ["failed"] * 2
    assert [r["mean_ssd"] for r in again[:3]] == [r["mean_ssd"] for r in rows[:3]]
    # A complete pair done with other options is refused, naming them.
    other = batch.run(pairs[:1], out, workers=1, k=2, patch=4)
    assert other[0]["status"] == "failed"
    assert "holds this pair done with other options: patch 8 (this run: 4), k 1 (this run: 2)" in other[0]["message"]
    assert "force=True" in other[0]["message"]
    assert batch.run(pairs[:1], out, workers=1, k=1, threads=2, iterations=1)[0]["status"] == "skipped"
    forced = batch.run(pairs[:1], out, workers=1, force=True, pictures=False, k=2)
    assert forced[0]["status"] == "done"
    assert np.load(out / "first" / "rows.npy").shape[2] == 2
    with pytest.raises(ValueError, match="given twice"):
        batch.run(pairs[:1] * 2, out)
    with pytest.raises(TypeError, match="unknown options of patchfield.match: patch_side"):
        batch.run(pairs[:1], out, patch_side=8)


def test_masks_and_init_are_every_pairs_and_a_pair_they_do_not_fit_fails(tmp_path, castel):
    a, b = castel
    b = b[: a.shape[0], : a.shape[1]]
    write_pnm(tmp_path / "a.pgm", a)
    write_pnm(tmp_path / "b.pgm", b)
    write_pnm(tmp_path / "small.pgm", a[:60])
    rng = np.random.default_rng(3)
    mask_a, mask_b = rng.random(a.shape) < 0.7, rng.random(b.shape) < 0.9
    start = patchfield.match(b, a, k=2, seed=9)
    options = dict(mask_a=mask_a, mask_b=mask_b, init=start, k=2)
    pairs = [(tmp_path / "a.pgm", tmp_path / "b.pgm", "fits"), (tmp_path / "small.pgm", tmp_path / "b.pgm", "small")]
    rows = batch.run(pairs, tmp_path / "out", workers=1, pictures=False, **options)
    assert [r["status"] for r in rows] == ["done", "failed"]
    assert "mask_a is 120 x 160; this pair's A is 60 x 160 (rows x columns)" in rows[1]["message"]
    expected = patchfield.match(a, b, **options)
    for name, values in (("rows", expected.rows), ("cols", expected.cols), ("ssd", expected.ssd)):
        np.testing.assert_array_equal(np.load(tmp_path / "out" / "fits" / f"{name}.npy"), values)
    with pytest.raises(ValueError, match="mask_b holds NaN"):
        batch.run(pairs, tmp_path / "other", mask_b=np.full(b.shape, np.nan))


def test_force_redoes_the_pairs_of_the_tools_batch(tmp_path, castel, tool):
    # The tool writes every file of a run (coords.png, error.png, summary.txt,
    # ...); the two batches share one list of the files a pair may hold.
    a, b = castel
    write_pnm(tmp_path / "a.pgm", a)
    write_pnm(tmp_path / "b.pgm", b)
    out = tmp_path / "out"
    tool("batch", "--video", tmp_path / "a.pgm", tmp_path / "b.pgm", "-o", out)
    assert {p.name for p in (out / "a-b").iterdir()} == WRITTEN
    rows = batch.run([(tmp_path / "a.pgm", tmp_path / "b.pgm")], out, workers=1)
    assert rows[0]["status"] == "skipped"
    rows = batch.run([(tmp_path / "a.pgm", tmp_path / "b.pgm")], out, workers=1, force=True, k=2)
    assert rows[0]["status"] == "done", rows[0]["message"]
    assert {p.name for p in (out / "a-b").iterdir()} == WRITTEN
    assert np.load(out / "a-b" / "rows.npy").shape[2] == 2
    # Both batches run a pair through one routine: the same files.
    tool("batch", "--video", tmp_path / "a.pgm", tmp_path / "b.pgm", "-o", tmp_path / "by_tool", "-k", "2")
    for file in WRITTEN - {"pair.json", "summary.txt"}:  # these two hold the times
        assert (out / "a-b" / file).read_bytes() == (tmp_path / "by_tool" / "a-b" / file).read_bytes(), file


def test_a_pair_without_any_match_has_no_mean_ssd_in_either_table(tmp_path, castel, tool):
    # A window of 7 rows and columns inside a minimum distance of 8 leaves no
    # patch to match; the no-match value is no SSD to average.
    write_pnm(tmp_path / "a.pgm", castel[0])
    (tmp_path / "list.txt").write_text(f"{tmp_path / 'a.pgm'}\n")
    tool("batch", tmp_path / "list.txt", "--self", "--max-offset", 7, "--min-distance", 8, "-o", tmp_path / "tool")
    with open(tmp_path / "tool/batch.csv", newline="") as file:
        assert next(csv.DictReader(file))["mean_ssd"] == ""
    rows = batch.run([(tmp_path / "a.pgm", None)], tmp_path / "python", workers=1, max_offset=7, min_distance=8)
    assert rows[0]["status"] == "done" and rows[0]["mean_ssd"] == ""


def test_dask_cluster_redoes_the_pair_of_a_killed_worker(tmp_path):
    distributed = pytest.importorskip("distributed")
    frames = IMAGES / "mbt-depth/castel/castel"
    pairs = [(str(frames / f"image_{i:04d}.pgm"), str(frames / f"image_{i + 1:04d}.pgm"), f"pair{i}") for i in range(6)]
    out = tmp_path / "out"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, protocol="tcp",
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster) as client:
        assert all(address.startswith("tcp://") for address in client.scheduler_info()["workers"])
        pids = set(client.run(os.getpid).values())
        result = {}
        runner = threading.Thread(target=lambda: result.update(rows=batch.run(pairs, out, client=client)))
        runner.start()
        killed = None
        while runner.is_alive() and killed is None:
            killed = kill_a_writer(out, pids)
        runner.join(120)
        assert killed, "no worker was caught in the middle of writing a pair"
        pid, staging = killed
        assert pid not in client.run(os.getpid).values()
    rows = result["rows"]
    assert [r["status"] for r in rows] == ["done"] * 6
    assert not (out / staging).exists()
    check_outputs(out, rows, pairs)
