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
from patchfield import _patchfield, batch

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


def test_every_pair_keeps_its_field_where_a_worker_keeps_its_buffers_and_frames(tmp_path):
    """Pairs along a video: in this thread, which keeps its buffers and each
    frame's projections for the next pair, and on two local processes, every
    pair's files hold the field of patchfield.match."""
    folder = IMAGES / "mbt-depth/castel/castel"
    frames = []
    for i in range(5):
        frames.append(tmp_path / f"f{i}.pgm")
        write_pnm(frames[-1], read_pnm(folder / f"image_{i:04d}.pgm")[180:300, 240:400])
    pairs = [(frames[i], frames[i + 1]) for i in range(4)]
    _patchfield.release_workspace()
    (tmp_path / "serial").mkdir()
    for a, b in pairs:
        assert batch.run_pair(a, b, f"{a.stem}-{b.stem}", tmp_path / "serial", {})["status"] == "done"
    assert _patchfield.workspace_bytes() > 0  # kept for this thread's next pair
    _patchfield.release_workspace()
    assert _patchfield.workspace_bytes() == 0
    batch.run(pairs, tmp_path / "local", workers=2)
    for a, b in pairs:
        expected = patchfield.match(read_pnm(a), read_pnm(b))
        for run in ("serial", "local"):
            folder = tmp_path / run / f"{a.stem}-{b.stem}"
            np.testing.assert_array_equal(np.load(folder / "rows.npy"), expected.rows[..., 0])
            np.testing.assert_array_equal(np.load(folder / "cols.npy"), expected.cols[..., 0])
            np.testing.assert_array_equal(np.load(folder / "ssd.npy"), expected.ssd[..., 0])


def test_local_processes_resume_skip_and_report_failures(tmp_path, castel):
    a, b = castel
    for i in range(3):
        write_pnm(tmp_path / f"f{i}.pgm", np.roll(a, 3 * i, axis=1))
    write_pnm(tmp_path / "tiny.pgm", a[:5, :5])
    pairs = [(tmp_path / "f0.pgm", tmp_path / "f1.pgm", "first"), (tmp_path / "f1.pgm", tmp_path / "f2.pgm")]
    pairs += [(tmp_path / "f2.pgm", None), (tmp_path / "tiny.pgm", tmp_path / "f0.pgm"), (tmp_path / "gone.pgm", tmp_path / "f0.pgm")]
    out = tmp_path / "out"
    with pytest.warns(batch.PairWarning) as caught:
        rows = batch.run(pairs, out, workers=2, errors="keep")
    assert sorted(str(w.message).split(":")[0] for w in caught) == ["pair gone-f0 failed", "pair tiny-f0 failed"]
    assert [r["name"] for r in rows] == ["first", "f1-f2", "f2-self", "tiny-f0", "gone-f0"]
    assert [r["status"] for r in rows] == ["done", "done", "done", "failed", "failed"]
    assert "smaller than the 8 x 8 patch" in rows[3]["message"] and "gone.pgm" in rows[4]["message"]
    assert (rows[0]["a_height"], rows[0]["a_width"]) == a.shape
    # One type per column, None for an empty cell.
    for key in batch.COLUMNS:
        kinds = {type(r[key]) for r in rows} - {type(None)}
        assert len(kinds) == 1, (key, kinds)
    assert rows[2]["b"] is None and rows[0]["message"] is None
    assert [rows[4][key] for key in ("a_height", "b_width", "mean_ssd")] == [None] * 3  # A unread
    check_outputs(out, rows, [(str(p[0]), str(p[1]), "first") for p in pairs[:1]])
    # By default the batch goes on, writes its table, and raises at the end.
    with pytest.warns(batch.PairWarning), pytest.raises(batch.BatchError, match=r"2 of 5 pairs failed \(tiny-f0, gone-f0\)") as raised:
        batch.run(pairs, out, workers=2)
    again = raised.value.rows
    assert [r["status"] for r in again] == ["skipped"] * 3 + ["failed"] * 2
    assert [r["mean_ssd"] for r in again[:3]] == [r["mean_ssd"] for r in rows[:3]]
    # A complete pair done with other options is refused, naming them.
    with pytest.warns(batch.PairWarning):
        other = batch.run(pairs[:1], out, workers=1, k=2, patch=4, errors="keep")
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
    with pytest.warns(batch.PairWarning, match="pair small failed"):
        rows = batch.run(pairs, tmp_path / "out", workers=1, pictures=False, errors="keep", **options)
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
    for file in WRITTEN - {"pair.json", "summary.txt", "report.html"}:  # these hold the times
        assert (out / "a-b" / file).read_bytes() == (tmp_path / "by_tool" / "a-b" / file).read_bytes(), file
    # And one table, but for the time each pair took.
    def table(folder):
        with open(folder / "batch.csv", newline="") as file:
            return [{**row, "seconds": None} for row in csv.DictReader(file)]
    assert table(out) == table(tmp_path / "by_tool")


def test_16_bit_files_are_rounded_with_a_warning_and_progress_is_a_line_log(tmp_path, castel, capsys):
    a, b = castel
    for name, image in (("a", a), ("b", b)):
        (tmp_path / f"{name}.pgm").write_bytes(b"P5\n%d %d\n65535\n" % image.shape[::-1] + (image.astype(">u2") * 257).tobytes())
    with pytest.warns(batch.PairWarning, match="pair a-b: .*a.pgm has 16-bit samples; they are rounded to 8 bits") as caught:
        rows = batch.run([(tmp_path / "a.pgm", tmp_path / "b.pgm")], tmp_path / "out", workers=1, progress=True)
    assert {w.filename for w in caught} == {__file__}  # the caller's line
    assert rows[0]["status"] == "done"
    np.testing.assert_array_equal(np.load(tmp_path / "out/a-b/rows.npy"), patchfield.match(a, b).rows[..., 0])
    log = capsys.readouterr().err  # not a terminal: a line per pair, no carriage return
    assert "\r" not in log and log.startswith("patchfield batch: 1 of 1 pairs, a-b done, about 0 s to go\n")


def test_dask_futures_at_once_and_retries_that_redo_the_pair(tmp_path, castel):
    distributed = pytest.importorskip("distributed")
    write_pnm(tmp_path / "a.pgm", castel[0])
    write_pnm(tmp_path / "b.pgm", castel[1])
    pairs = [(tmp_path / "a.pgm", tmp_path / "b.pgm"), (tmp_path / "gone.pgm", tmp_path / "b.pgm")]
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        futures = batch.submit(pairs, tmp_path / "out", client, retries=2)
        assert len(futures) == 2 and all(isinstance(f, distributed.Future) for f in futures)
        with pytest.warns(batch.PairWarning, match="pair gone-b failed"):
            rows = batch.collect(futures, errors="keep")
        runs = [event for event in cluster.scheduler.story(futures[1].key) if event[2] == "processing"]
    assert [r["status"] for r in rows] == ["done", "failed"]
    assert len(runs) == 3  # the first run and two retries, each the whole pair
    assert (tmp_path / "out/batch.csv").read_text().count("\n") == 3


def test_a_pair_without_any_match_has_no_mean_ssd_in_either_table(tmp_path, castel, tool):
    # A window of 7 rows and columns inside a minimum distance of 8 leaves no
    # patch to match; the no-match value is no SSD to average.
    write_pnm(tmp_path / "a.pgm", castel[0])
    (tmp_path / "list.txt").write_text(f"{tmp_path / 'a.pgm'}\n")
    tool("batch", tmp_path / "list.txt", "--self", "--max-offset", 7, "--min-distance", 8, "-o", tmp_path / "tool")
    with open(tmp_path / "tool/batch.csv", newline="") as file:
        assert next(csv.DictReader(file))["mean_ssd"] == ""
    rows = batch.run([(tmp_path / "a.pgm", None)], tmp_path / "python", workers=1, max_offset=7, min_distance=8)
    assert rows[0]["status"] == "done" and rows[0]["mean_ssd"] is None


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


INTERRUPTED_BATCH = """
import sys
from patchfield import batch
pairs = [(f"{sys.argv[1]}/a{i}.pgm", f"{sys.argv[1]}/b{i}.pgm") for i in range(6)]
try:
    batch.run(pairs, sys.argv[2], workers=2, threads=1, pictures=False)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


def test_ctrl_c_ends_a_local_batch_at_once_and_a_resumed_run_redoes_the_stopped_pairs(tmp_path):
    import subprocess
    import sys

    rng = np.random.default_rng(11)
    for i in range(6):  # some 2 s of one thread's work per pair
        image = rng.integers(0, 256, (1400, 1400), dtype=np.uint8)
        write_pnm(tmp_path / f"a{i}.pgm", image)
        write_pnm(tmp_path / f"b{i}.pgm", np.roll(image, 2, axis=0) // 2 + 60)
    out = tmp_path / "out"
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_BATCH, str(tmp_path), str(out)],
                             stdout=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while not (out.is_dir() and any(batch.STAGING in p.name for p in out.iterdir())):
            assert time.monotonic() < deadline and child.poll() is None, "no pair began"
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        printed, _ = child.communicate(timeout=60)
        ended = time.monotonic() - sent
    finally:
        child.kill()
    assert printed.strip() == "KeyboardInterrupt"
    assert ended < 3, ended  # the workers stopped too, not left to finish the batch
    time.sleep(0.3)
    left = sorted(p.name for p in out.iterdir())
    assert not [name for name in left if batch.STAGING in name or name.endswith(".lock")], left
    assert batch.TABLE not in left  # no table for a stopped batch, as the tool
    complete = [name for name in left if (out / name / batch.MARK).is_file()]
    assert complete == left  # no folder but complete pairs
    assert len(complete) < 6

    pairs = [(tmp_path / f"a{i}.pgm", tmp_path / f"b{i}.pgm") for i in range(6)]
    rows = batch.run(pairs, out, workers=2, threads=1, pictures=False)
    assert [row["status"] for row in rows] == ["skipped" if row["name"] in complete else "done" for row in rows]


def _castel_pairs(folder, count):
    """`count` pairs of castel crops of one size, as files."""
    frames = sorted((IMAGES / "mbt-depth/castel/castel").glob("image_*.pgm"))[: count + 1]
    for i, frame in enumerate(frames):
        write_pnm(folder / f"f{i}.pgm", read_pnm(frame)[100:260, 100:300])
    return [(folder / f"f{i}.pgm", folder / f"f{i + 1}.pgm") for i in range(count)]


def check_store(store, out, rows):
    """Every pair of the table has its field in the store, as in its folder."""
    import zarr

    group = zarr.open_group(str(store), mode="r")
    assert group.attrs["pairs"] == [row["name"] for row in rows]
    flo = {}
    for i, row in enumerate(rows):
        for kind in ("rows", "cols", "ssd"):
            expected = np.load(out / row["name"] / f"{kind}.npy")
            np.testing.assert_array_equal(group[kind][i], expected.reshape(expected.shape[:2] + (-1,)))
        flo = np.fromfile(out / row["name"] / "offsets.flo", np.float32)[3:]
        np.testing.assert_array_equal(group["offsets"][i].ravel(), flo)
    assert group["rows"].chunks == (1,) + group["rows"].shape[1:]


def test_a_zarr_store_holds_one_chunk_per_pair_and_a_resume_after_a_kill_completes_it(tmp_path):
    pytest.importorskip("zarr")
    import subprocess
    import sys

    pairs = _castel_pairs(tmp_path, 8)
    out, store = tmp_path / "out", tmp_path / "fields.zarr"
    rows = batch.run(pairs[:3], tmp_path / "small", workers=2, store=tmp_path / "small.zarr", k=2)
    check_store(tmp_path / "small.zarr", tmp_path / "small", rows)
    with pytest.raises(ValueError, match="holds the fields of other pairs"):
        batch.run(pairs[:2], tmp_path / "small", store=tmp_path / "small.zarr")

    # Killed outright (the whole process group) once the store holds a chunk.
    script = ("import sys\nfrom patchfield import batch\nif __name__ == '__main__':\n"
              f"    batch.run([(f'{tmp_path}/f{{i}}.pgm', f'{tmp_path}/f{{i + 1}}.pgm') for i in range(8)], "
              f"'{out}', workers=1, threads=1, store='{store}', pictures=False)\n")
    child = subprocess.Popen([sys.executable, "-c", script], start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while not list(store.glob("rows/[0-9]*")):
            assert time.monotonic() < deadline and child.poll() is None, "no chunk was written"
            time.sleep(0.005)
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
    import zarr

    group = zarr.open_group(str(store), mode="r")
    for kind in ("rows", "cols", "ssd", "offsets"):
        if kind in group:
            group[kind][:]  # every chunk there decodes whole
    rows = batch.run(pairs, out, workers=2, threads=1, store=store, pictures=False)
    assert "skipped" in [row["status"] for row in rows]
    check_store(store, out, rows)
    assert not list(store.glob("**/*.partial"))
