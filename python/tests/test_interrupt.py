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

LONG_EXACT_RUN = """
import sys, time
import numpy as np
import patchfield
rng = np.random.default_rng(3)
a, b = (rng.integers(0, 256, (360, 480), dtype=np.uint8) for _ in range(2))
try:
    print("matching", flush=True)
    patchfield.match(a, b, exact=True, threads=1)  # some 15 s of work
    print("finished", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""


def test_ctrl_c_stops_a_long_exact_run_with_keyboard_interrupt():
    child = subprocess.Popen([sys.executable, "-c", LONG_EXACT_RUN], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "matching"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, _ = child.communicate(timeout=60)
        latency = time.monotonic() - sent
    finally:
        child.kill()
    assert out.strip() == "KeyboardInterrupt"
    assert latency < 5, latency


def test_progress_follows_the_stages_and_its_exception_stops_the_run(castel):
    a, b = castel
    calls = []
    field = patchfield.match(a, b, iterations=2, progress=lambda *call: calls.append(call))
    assert [stage for stage, _, _ in calls] == ["projections", "hashing", "search", "search", "error"]
    assert [(done, total) for stage, done, total in calls if stage == "search"] == [(0, 2), (1, 2)]
    np.testing.assert_array_equal(field.rows, patchfield.match(a, b, iterations=2).rows)

    exact = []
    patchfield.match(a[:40, :40], b[:40, :40], exact=True, progress=lambda *call: exact.append(call))
    assert exact[0][:2] == ("exact", 0) and all(stage == "exact" for stage, _, _ in exact)

    def stop(stage, done, total):
        if stage == "search":
            raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        patchfield.match(a, b, progress=stop)
    with pytest.raises(TypeError, match="progress must be callable"):
        patchfield.match(a, b, progress=True)
