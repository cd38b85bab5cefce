"""Every keyword of match, rebuild, projections, resample and batch.run with
wrong types, shapes and extreme values: each call ends in a Python exception
of the expected type whose message names the argument, never in a crash, and
a refused batch writes nothing. The cases run in a child interpreter, so a
crash fails its own case instead of ending pytest."""

import json
import math
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path
from types import SimpleNamespace

import numpy as np
import pytest

import patchfield
from patchfield import batch

rng = np.random.default_rng(18)
A = rng.integers(0, 256, (40, 48), dtype=np.uint8)
B = rng.integers(0, 256, (36, 44), dtype=np.uint8)
COLOUR = rng.integers(0, 256, (40, 48, 3), dtype=np.uint8)
ROWS, COLS = (v[..., None].astype(np.int32) for v in np.mgrid[:33, :41])  # the identity field of A, patch 8
FIELD = SimpleNamespace(rows=ROWS, cols=COLS, patch=8)
NAN_PIXEL = np.ones(B.shape, np.float32)
NAN_PIXEL[3, 4] = math.nan


def field(**change):
    return SimpleNamespace(**{**vars(FIELD), **change})


BASE = {  # arguments that work; each case changes some of them
    "match": lambda: {"a": A, "b": B},
    "rebuild": lambda: {"a": A, "b": A, "result": FIELD},
    "projections": lambda: {"image": A, "side": 4, "count": 8},
    "resample": lambda: {"image": A, "x": np.arange(5.0), "y": np.arange(5.0)},
    "batch.run": lambda: {"pairs": [("a.pgm", "b.pgm")], "out_dir": "out"},
}
FUNCTIONS = {
    "match": patchfield.match,
    "rebuild": patchfield.rebuild,
    "projections": patchfield.projections,
    "resample": patchfield.resample,
    "batch.run": batch.run,
}

# (function, the arguments changed, the first one the argument under test; exception; message fragment)
CASES = [
    ("match", {"a": A.astype(np.int32)}, TypeError, "a has dtype int32"),
    # A float image holds values in [0, 1]: the count refused and the first one's place, rows first.
    ("match", {"a": np.where(A > 250, np.nan, A / 255.0)}, ValueError,
     rf"a holds {(A > 250).sum()} values that are NaN or outside \[0, 1\], the first at "
     rf"\(row {np.argwhere((A > 250).T)[0][1]}, column {np.argwhere((A > 250).T)[0][0]}\)"),
    ("match", {"b": np.where(np.arange(B.size).reshape(B.shape) == 45, 1.5, 0.5).astype(np.float32)}, ValueError,
     r"b holds 1 value that is NaN or outside \[0, 1\], the first at \(row 1, column 1\)"),
    ("match", {"b": np.full(COLOUR.shape, -0.0) - (np.arange(3) == 2)}, ValueError,
     r"b holds 1920 values .* the first at \(row 0, column 0, channel 2\)"),
    ("match", {"a": "text"}, TypeError, "a has dtype <U4"),
    ("match", {"a": None}, TypeError, "a has dtype object"),
    ("match", {"a": A[0]}, ValueError, r"a has shape \(48,\)"),
    ("match", {"a": np.zeros((0, 0), np.uint8)}, ValueError, r"a has shape \(0, 0\), smaller than a patch"),
    ("match", {"b": COLOUR}, ValueError, "both must be grey or both colour"),
    ("match", {"b": np.zeros((40, 0), np.uint8)}, ValueError, r"b has shape \(40, 0\), smaller than a patch"),
    ("match", {"b": np.zeros((40, 48, 4), np.uint8)}, ValueError, "4 channels"),
    ("match", {"patch": 8.0}, TypeError, "patch must be an integer, not float"),
    ("match", {"patch": np.float64(8)}, TypeError, "patch must be an integer, not float64"),
    ("match", {"patch": "8"}, TypeError, "patch must be an integer, not str"),
    ("match", {"patch": True}, TypeError, "patch must be an integer, not bool"),
    ("match", {"patch": 5}, ValueError, "patch is 5; the patch side must be 4, 8 or 16"),
    ("match", {"patch": 2**64 + 8}, ValueError, "patch is 18446744073709551624"),
    ("match", {"k": 0}, ValueError, "k is 0; it must be from 1 to 64"),
    ("match", {"k": 2**63}, ValueError, "k is 9223372036854775808"),
    ("match", {"k": 1.5}, TypeError, "k must be an integer"),
    ("match", {"k": None}, TypeError, "k must be an integer, not NoneType"),
    ("match", {"list_length": 65}, ValueError, "list_length is 65"),
    ("match", {"list_length": 3.0}, TypeError, "list_length must be an integer"),
    ("match", {"iterations": 0}, ValueError, "iterations is 0"),
    ("match", {"iterations": 1001}, ValueError, "iterations is 1001; it must be from 1 to 1000"),
    ("match", {"iterations": 10**12}, ValueError, "iterations is 1000000000000"),
    ("match", {"iterations": math.nan}, TypeError, "iterations must be an integer"),
    ("match", {"seed": -1}, ValueError, "seed is -1"),
    ("match", {"seed": 2**32}, ValueError, "seed is 4294967296; it must be from 0 to 4294967295"),
    ("match", {"seed": 1.0}, TypeError, "seed must be an integer"),
    ("match", {"min_distance": -1}, ValueError, "min_distance is -1"),
    ("match", {"min_distance": 2**31}, ValueError, "min_distance is 2147483648"),
    ("match", {"min_distance": 0, "b": None}, ValueError, "min_distance is 0"),
    ("match", {"kernels": 0}, ValueError, "kernels is 0"),
    ("match", {"kernels": 65}, ValueError, "kernels is 65; it must be from 1 to 64"),
    ("match", {"kernels": 10**12}, ValueError, "kernels is 1000000000000"),
    ("match", {"chroma_kernels": 2**40}, ValueError, "chroma_kernels is 1099511627776"),
    ("match", {"chroma_kernels": "4"}, TypeError, "chroma_kernels must be an integer"),
    ("match", {"colour": "hsv"}, ValueError, "colour is 'hsv'"),
    ("match", {"colour": None}, ValueError, "colour is None"),
    ("match", {"colour": ["rgb"]}, ValueError, r"colour is \['rgb'\]"),
    ("match", {"table_bits": 25}, ValueError, "table_bits is 25; it must be from 1 to 24"),
    ("match", {"table_bits": 2**33}, ValueError, "table_bits is 8589934592"),
    ("match", {"four_way_propagation": "no"}, TypeError, "four_way_propagation must be True or False, not 'no'"),
    ("match", {"four_way_propagation": 2}, TypeError, "four_way_propagation must be True or False, not 2"),
    ("match", {"four_way_propagation": np.array([1, 0])}, TypeError, "four_way_propagation must be True or False"),
    ("match", {"four_way_propagation": True, "patch": 16}, ValueError, "four-way propagation"),
    ("match", {"rotation_invariant": "yes"}, TypeError, "rotation_invariant must be True or False"),
    ("match", {"hash_offsets": [[]]}, ValueError, "hash offsets: the row of iteration 1 holds 0 values; there must be 4"),
    ("match", {"hash_offsets": [[1, 2, 3, 4], []], "iterations": 2}, ValueError, "the row of iteration 2 holds 0 values"),
    ("match", {"hash_offsets": [[1, 2]]}, ValueError, "the row of iteration 1 holds 2 values"),
    ("match", {"hash_offsets": [[1, 2, 3, 4]], "iterations": 2}, ValueError, "are given for 1 iterations"),
    ("match", {"hash_offsets": [[1.7, 2.2, 3.9, 4.0]]}, TypeError, r"hash_offsets\[0\]\[0\] must be an integer, not float"),
    ("match", {"hash_offsets": np.zeros((1, 4))}, TypeError, r"hash_offsets\[0\]\[0\] must be an integer, not float64"),
    ("match", {"hash_offsets": [[0, 0, 0, 2**40]]}, ValueError, r"hash_offsets\[0\]\[3\] is 1099511627776; it must be from 0 to 16777216"),
    ("match", {"hash_offsets": [[0, -1, 0, 0]]}, ValueError, r"hash_offsets\[0\]\[1\] is -1"),
    ("match", {"hash_offsets": 5}, TypeError, "hash_offsets must be rows of integers"),
    ("match", {"hash_offsets": "0000"}, TypeError, "hash_offsets must be rows of integers, one per iteration, not str"),
    ("match", {"hash_offsets": [5]}, TypeError, r"hash_offsets\[0\] must be a row of integers, not int"),
    ("match", {"threads": -1}, ValueError, "threads is -1; it must be from 0 to 1024"),
    ("match", {"threads": 2**63}, ValueError, "threads is 9223372036854775808; it must be from 0 to 1024"),
    ("match", {"threads": 2.0}, TypeError, "threads must be an integer"),
    ("match", {"exact": "no"}, TypeError, "exact must be True or False"),
    ("match", {"mask_a": np.full(A.shape, math.nan)}, ValueError, "mask_a holds NaN; its values must be 0 or nonzero numbers"),
    ("match", {"mask_b": NAN_PIXEL}, ValueError, "mask_b holds NaN"),
    ("match", {"mask_a": np.ones((3, 3))}, ValueError, r"mask_a has shape \(3, 3\); it must have its image's shape \(40, 48\)"),
    ("match", {"mask_a": np.ones(A.shape + (1,))}, ValueError, "mask_a has shape"),
    ("match", {"mask_b": np.ones(A.shape, bool)}, ValueError, r"mask_b has shape \(40, 48\).*\(36, 44\)"),
    ("match", {"mask_a": np.full(A.shape, "x")}, TypeError, "mask_a has dtype <U1; a mask holds booleans or real numbers"),
    ("match", {"mask_a": np.ones(A.shape, complex)}, TypeError, "mask_a has dtype complex128"),
    ("match", {"max_offset": -1}, ValueError, "max_offset is -1; it must be from 0 to 65535"),
    ("match", {"max_offset": 2**63}, ValueError, "max_offset is 9223372036854775808"),
    ("match", {"max_offset": 1.5}, TypeError, "max_offset must be an integer"),
    ("match", {"init": 5}, TypeError, "init must be a MatchResult or a .rows, cols. pair, not int"),
    ("match", {"init": (ROWS,)}, TypeError, "init must be a MatchResult or a .rows, cols. pair, not tuple"),
    ("match", {"init": (ROWS.astype(float), COLS)}, TypeError, "init's rows must be an integer array, not float64"),
    ("match", {"init": (ROWS.astype(np.int64) + 2**32, COLS)}, ValueError, "init's rows hold 4294967296..4294967328"),
    ("match", {"init": (ROWS, COLS - 2)}, ValueError, r"init's cols hold -2\.\.38; each must be -1 \(empty\)"),
    ("match", {"init": (ROWS[1:], COLS[1:])}, ValueError, "init has rows"),
    ("match", {"init": (ROWS, COLS + 20)}, ValueError, "initial field"),
    ("rebuild", {"a": A.astype(np.int16)}, TypeError, "a has dtype int16"),
    ("rebuild", {"a": A[1:]}, ValueError, "a: 39 x 48 pixels"),
    ("rebuild", {"b": A[:7, :7]}, ValueError, "b: 7 x 7 pixels, smaller than a patch of side 8"),
    ("rebuild", {"result": 5}, TypeError, "result must be a MatchResult or have rows, cols and patch, not int"),
    ("rebuild", {"result": SimpleNamespace(rows=ROWS, cols=COLS)}, TypeError, "result must be a MatchResult"),
    ("rebuild", {"result": field(rows=ROWS.astype(np.int64) + 2**32 + 15)}, ValueError, "result.rows hold 4294967311..4294967343"),
    ("rebuild", {"result": field(cols=COLS.astype(np.uint64) + 2**63)}, ValueError, "result.cols hold"),
    ("rebuild", {"result": field(rows=ROWS - 3)}, ValueError, r"result.rows hold -3\.\.29; each must be -1 \(no match\)"),
    ("rebuild", {"result": field(rows=ROWS.astype(np.float32))}, TypeError, "result.rows must be an integer array, not float32"),
    ("rebuild", {"result": field(cols=COLS[1:])}, ValueError, "must be alike"),
    ("rebuild", {"result": field(rows=ROWS + 1)}, ValueError, "not a patch position of b"),
    ("rebuild", {"result": field(patch=8.0)}, TypeError, "result's patch must be an integer, not float"),
    ("rebuild", {"result": field(patch=0)}, ValueError, "result's patch is 0; it must be from 1 to 40"),
    ("rebuild", {"result": field(patch=2**40)}, ValueError, "result's patch is 1099511627776"),
    ("rebuild", {"result": field(patch=9)}, ValueError, "but the field of 33 x 41 positions of side 9"),
    ("rebuild", {"k": 2}, ValueError, "k is 2; it must be from 1 to 1"),
    ("rebuild", {"k": 1.0}, TypeError, "k must be an integer"),
    ("rebuild", {"sigma": -1}, ValueError, "sigma is -1.0"),
    ("rebuild", {"sigma": math.nan}, ValueError, "sigma is nan"),
    ("rebuild", {"sigma": math.inf}, ValueError, "sigma is inf"),
    ("rebuild", {"sigma": "1"}, TypeError, "sigma must be a real number, not str"),
    ("rebuild", {"sigma": 2.0}, ValueError, "sigma > 0 weighs the votes by result.ssd, which result lacks"),
    ("rebuild", {"sigma": 2.0, "result": field(ssd=-np.ones(ROWS.shape, np.int64))}, TypeError, "result.ssd must hold non-negative"),
    ("projections", {"image": COLOUR}, ValueError, "project one channel at a time"),
    ("projections", {"image": A.astype(np.float32)}, ValueError, "image holds .* values that are NaN or outside"),
    ("projections", {"image": A[:3]}, ValueError, "smaller than a patch of side 4"),
    ("projections", {"side": 3}, ValueError, "side is 3; it must be a power of two"),
    ("projections", {"side": 4096}, ValueError, "side is 4096; it must be from 1 to 2048"),
    ("projections", {"side": -2**63}, ValueError, "side is -9223372036854775808"),
    ("projections", {"side": 4.0}, TypeError, "side must be an integer"),
    ("projections", {"count": 0}, ValueError, "count is 0"),
    ("projections", {"count": 17}, ValueError, "count is 17; it must be from 1 to 16"),
    ("projections", {"count": None}, TypeError, "count must be an integer, not NoneType"),
    ("resample", {"image": np.zeros(5)}, ValueError, "image has shape .5,.; it must have at least 2 dimensions"),
    ("resample", {"image": A.astype(np.int64)}, TypeError, "image has dtype int64"),
    ("resample", {"image": A.astype(np.float16)}, TypeError, "image has dtype float16"),
    ("resample", {"x": np.array(list("12345"))}, TypeError, "x has dtype <U1; coordinates are real numbers"),
    ("resample", {"x": np.arange(5) + 0j}, TypeError, "x has dtype complex128"),
    ("resample", {"y": None}, TypeError, "y has dtype object"),
    ("resample", {"x": np.arange(4.0)}, ValueError, "broadcast"),
    ("resample", {"method": "spline"}, ValueError, "method is 'spline'"),
    ("resample", {"method": 5}, ValueError, "method is 5"),
    ("resample", {"method": []}, ValueError, r"method is \[\]"),
    ("resample", {"fill_value": "x"}, TypeError, "fill_value must be a real number, not str"),
    ("resample", {"fill_value": [1, 2]}, TypeError, "fill_value must be a real number, not list"),
    ("resample", {"fill_value": 1j}, TypeError, "fill_value must be a real number, not complex"),
    ("resample", {"dtype": "foo"}, TypeError, "dtype is 'foo', not a NumPy type"),
    ("resample", {"dtype": np.int64}, TypeError, "dtype is int64"),
    ("resample", {"threads": 0}, ValueError, "threads is 0"),
    ("resample", {"threads": 2**31}, ValueError, "threads is 2147483648; it must be from 1 to 1024"),
    ("resample", {"threads": 1.5}, TypeError, "threads must be an integer"),
    ("batch.run", {"pairs": 5}, TypeError, "pairs must be a list of .A, B. or .A, B, NAME., not int"),
    ("batch.run", {"pairs": "a.pgm"}, TypeError, "pairs must be a list"),
    ("batch.run", {"pairs": [5]}, TypeError, r"pairs\[0\] is 5; a pair is"),
    ("batch.run", {"pairs": [("a.pgm",)]}, ValueError, r"pairs\[0\] is \('a.pgm',\)"),
    ("batch.run", {"pairs": [("a.pgm", "b.pgm", "../x")]}, ValueError, "cannot be a folder of the output"),
    ("batch.run", {"pairs": [("a.pgm", "b.pgm", "index.html")]}, ValueError, "cannot be a folder of the output"),
    ("batch.run", {"pairs": [("a.pgm", "b.pgm", "x"), ("b.pgm", "a.pgm", "x")]}, ValueError, "given twice"),
    ("batch.run", {"out_dir": None}, TypeError, "out_dir must be a path, not NoneType"),
    ("batch.run", {"out_dir": 5}, TypeError, "out_dir must be a path, not int"),
    ("batch.run", {"client": "tcp://host:8786"}, TypeError, "client must be a dask.distributed.Client or None, not str"),
    ("batch.run", {"workers": 0}, ValueError, "workers is 0"),
    ("batch.run", {"workers": -1}, ValueError, "workers is -1"),
    ("batch.run", {"workers": 1.5}, TypeError, "workers must be an integer"),
    ("batch.run", {"force": "no"}, TypeError, "force must be True or False"),
    ("batch.run", {"pictures": "no"}, TypeError, "pictures must be True or False"),
    ("batch.run", {"progress": 2}, TypeError, "progress must be True or False"),
    ("batch.run", {"full_size": True}, TypeError, "batch.submit takes no full_size"),
    ("match", {"full_size": "yes"}, TypeError, "full_size must be True or False"),
    ("batch.run", {"errors": "ignore"}, ValueError, "errors is 'ignore'; it must be 'raise' or 'keep'"),
    ("batch.run", {"retries": -1}, ValueError, "retries is -1; it must be from 0 to 100"),
    ("batch.run", {"retries": 1.0}, TypeError, "retries must be an integer"),
    ("batch.run", {"mask_a": [1, 0]}, ValueError, r"mask_a has shape \(2,\); it must have its image's shape \(H, W\)"),
    ("batch.run", {"mask_b": [["x"]]}, TypeError, "mask_b has dtype <U1"),
    ("batch.run", {"init": ([[0]], [[0.5]])}, TypeError, "init's cols must be an integer array"),
    ("batch.run", {"patch_side": 8}, TypeError, "unknown options of patchfield.match: patch_side"),
    ("batch.run", {"k": 0}, ValueError, "k is 0"),
    ("batch.run", {"patch": 8.0}, TypeError, "patch must be an integer"),
    ("batch.run", {"hash_offsets": [[1.5, 0, 0, 0]]}, TypeError, r"hash_offsets\[0\]\[0\] must be an integer"),
    ("batch.run", {"min_distance": 0, "pairs": [("a.pgm", None)]}, ValueError, "min_distance is 0"),
    ("batch.run", {"threads": 2**40}, ValueError, "threads is 1099511627776"),
]


def case_id(case):
    function, changed, error, _ = case
    keyword, value = next(iter(changed.items()))
    shown = repr(value) if isinstance(value, (int, float, complex, str, list, type(None))) else type(value).__name__
    return f"{function}-{keyword}-{shown[:40]}"


def run_cases(start, folder):
    """Runs CASES[start:] in this interpreter, one JSON line per case, flushed
    before the next starts (what a crash leaves tells where it happened)."""
    os.chdir(folder)
    for i in range(start, len(CASES)):
        function, changed, _, _ = CASES[i]
        arguments = {**BASE[function](), **changed}
        if function == "batch.run" and isinstance(arguments["out_dir"], str):
            arguments["out_dir"] = f"out{i}"
        outcome = {"case": i, "error": None, "message": "", "mro": []}
        try:
            FUNCTIONS[function](**arguments)
        except Exception as error:
            outcome.update(error=type(error).__name__, message=str(error),
                           mro=[t.__name__ for t in type(error).__mro__])
        outcome["written"] = function == "batch.run" and os.path.exists(f"out{i}")
        print(json.dumps(outcome), flush=True)


@pytest.fixture(scope="module")
def outcomes():
    """Each case's outcome; a child that dies is restarted after the case that killed it."""
    found, start = {}, 0
    with tempfile.TemporaryDirectory() as folder:
        while start < len(CASES):
            child = subprocess.run(
                [sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import test_bad_arguments as t; "
                 "t.run_cases(int(sys.argv[2]), sys.argv[3])", str(Path(__file__).parent), str(start), folder],
                capture_output=True, text=True, env={**os.environ, "OMP_NUM_THREADS": "2"},
            )
            for line in child.stdout.splitlines():
                if line.startswith("{"):
                    outcome = json.loads(line)
                    found[outcome["case"]] = outcome
            start = max(found, default=-1) + 1
            if child.returncode != 0 and start < len(CASES):
                found[start] = {"crash": f"exit status {child.returncode}: {child.stderr[-400:]}"}
                start += 1
    return found


@pytest.mark.parametrize("index", range(len(CASES)), ids=[case_id(c) for c in CASES])
def test_bad_arguments_end_in_a_clear_exception(outcomes, index):
    _, _, error, fragment = CASES[index]
    outcome = outcomes[index]
    assert "crash" not in outcome, outcome["crash"]
    assert outcome["error"] is not None, "accepted"
    assert error.__name__ in outcome["mro"], f"{outcome['error']}: {outcome['message']}"
    assert re.search(fragment, outcome["message"]), outcome["message"]
    assert not outcome["written"], "the refused batch created its output folder"
