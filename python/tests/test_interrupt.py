"""Ctrl-C and progress during patchfield.match: the core calls back between
its steps, so that a pending signal raises KeyboardInterrupt and a
progress callable follows the run."""

import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import patchfield

# A child that matches two random images and prints "started" once the
# long stage is under way: within the exact field's tiles, or within the
# search's first (and only) iteration, some 6 s of one thread's work (its
# first pass alone, at patch side 16, takes as long).
LONG_RUN = """
import sys
import numpy as np
import patchfield
rng = np.random.default_rng(3)
kind = sys.argv[1]
exact = kind == "exact"
a, b = (rng.integers(0, 256, (360, 480) if exact else (2000, 2000), dtype=np.uint8) for _ in range(2))
options = {"patch16": dict(patch=16)}.get(kind, {})
shown = []
def started(stage, done, total):
    if stage in ("exact", "search") and done > 0 and not shown:
        shown.append(print("started", flush=True))
try:
    patchfield.match(a, **{"b": b, **options}, exact=exact, threads=1, progress=started)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


@pytest.mark.parametrize("kind", ["exact", "search", "patch16"])
def test_ctrl_c_stops_a_long_stage_with_keyboard_interrupt(kind):
    child = subprocess.Popen([sys.executable, "-c", LONG_RUN, kind], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started"
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, _ = child.communicate(timeout=60)
        latency = time.monotonic() - sent
    finally:
        child.kill()
    assert out.strip() == "KeyboardInterrupt"
    assert latency < 5, latency  # loose: without the checks it takes 13 s or more


def test_progress_follows_the_stages_and_its_exception_stops_the_run(castel):
    a, b = castel
    calls = []
    field = patchfield.match(a, b, iterations=2, progress=lambda *call: calls.append(call))
    stages = [stage for stage, _, _ in calls]
    assert stages[:3] == ["projections", "hashing", "search"] and stages[-1] == "error"
    search = [(done, total) for stage, done, total in calls if stage == "search"]
    # Both iterations begin with a call, at the same share of the units.
    total = search[0][1]
    assert search[0] == (0, total) and total % 2 == 0 and (total // 2, total) in search
    assert [done for done, _ in search] == sorted(done for done, _ in search) and all(t == total for _, t in search)
    np.testing.assert_array_equal(field.rows, patchfield.match(a, b, iterations=2).rows)

    exact = []
    patchfield.match(a[:40, :40], b[:40, :40], exact=True, progress=lambda *call: exact.append(call))
    assert exact[0][:2] == ("exact", 0) and all(stage == "exact" for stage, _, _ in exact)

    def stop(stage, done, total):
        if stage == "search":
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        patchfield.match(a, b, progress=stop)
    with pytest.raises(TypeError, match="progress must be True, False, None or callable"):
        patchfield.match(a, b, progress="yes")


def test_progress_true_draws_a_tqdm_bar_on_a_terminal_and_lines_elsewhere(castel, capsys, monkeypatch):
    a, b = castel
    plain = patchfield.match(a, b, iterations=2)
    np.testing.assert_array_equal(patchfield.match(a, b, iterations=2, progress=True).rows, plain.rows)
    lines = capsys.readouterr().err.splitlines()
    # Not a terminal: a line as each stage begins, each "patchfield match:  S s  STAGE[, N of M steps]".
    stages = [line.split(" s  ", 1)[1].split(",")[0] for line in lines]
    assert [stage for i, stage in enumerate(stages) if stage not in stages[:i]] == [
        "projections", "hashing", "search", "error"]
    assert all(line.startswith("patchfield match: ") for line in lines)

    monkeypatch.setattr(sys.stderr, "isatty", lambda: True)
    patchfield.match(a[:40, :40], b[:40, :40], exact=True, progress=True)
    drawn = capsys.readouterr().err
    assert "patchfield match: exact" in drawn and "tiles" in drawn and "\r" in drawn  # tqdm's bar
    monkeypatch.setitem(sys.modules, "tqdm", None)  # not installed: lines on a terminal too
    patchfield.match(a, b, progress=True)
    assert "patchfield match: " in capsys.readouterr().err.splitlines()[0]
