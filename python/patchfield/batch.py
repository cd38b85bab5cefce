"""Many pairs of image files, on local processes or a Dask cluster.

    from patchfield import batch
    table = batch.run([("f0.png", "f1.png"), ("f1.png", "f2.png", "second")], "out")
    # with Dask: batch.run(pairs, "out", client=distributed.Client(...), retries=2)
    # without waiting: futures = batch.submit(pairs, "out", client); ...; batch.collect(futures)

Every pair is run by the routine of the command-line tool's batch
(output/batch_pairs.h), in the process that computes it: it reads the
images, matches them and writes the tool's files into OUT/NAME/ through the
tool's output folder transaction (a staging folder beside the destination,
OUT/.NAME.partial-XXXXXX, put in place in one step when every file is
written), so a pair either is complete or has no folder. A pair already
complete is skipped (force=True redoes it), one done with other options is
refused, a pair that fails is warned of and the batch goes on; the call
writes OUT/batch.csv, the tool's table, and returns its rows, or raises
BatchError at the end when pairs failed (errors="keep" returns them).
docs/scale-out.md tells more.
"""

from __future__ import annotations

import os
import re
import signal
import sys
import time
import warnings
from pathlib import Path

import numpy as np

from . import _patchfield, _progress

COLUMNS = tuple(_patchfield.batch_columns())  # the tool's table
TABLE = "batch.csv"
INDEX = "index.html"  # the table's page, beside it
MARK = "pair.json"  # written last: a folder holding it is a complete pair
FILES = tuple(_patchfield.pair_files())  # the tool's list: either may replace the other's pairs
STAGING = ".partial-"  # in the names of the folders being written
STOP_WAIT = 5.0  # seconds that a stopped process has to leave its pair as it was

__all__ = ["run", "submit", "collect", "read_image", "BatchError", "PairWarning", "COLUMNS"]


class BatchError(RuntimeError):
    """Pairs of a batch failed; `rows` holds every row of the table (batch.csv is written)."""

    def __init__(self, message, rows):
        super().__init__(message)
        self.rows = rows


class PairWarning(UserWarning):
    """A pair of a batch failed, or its images were changed on reading (16-bit samples rounded)."""


class PairFailed(Exception):
    """A pair's failure as its task raises it, so that Dask's retries redo the
    whole pair; `row` is the pair's row."""

    def __init__(self, row):
        super().__init__(row["message"])
        self.row = row

    def __reduce__(self):
        return PairFailed, (self.row,)


def read_image(path):
    """An image file as a uint8 array, (H, W) or (H, W, 3); alpha is dropped,
    16-bit samples are rounded to 8 bits with a warning, as the tool reads them.
    Binary PGM/PPM with NumPy alone, every other format through imageio.
    (run() reads its pairs with the command-line tool's reader.)"""
    path = Path(path)
    with open(path, "rb") as file:
        head = file.read(2)
    if head in (b"P5", b"P6"):
        data = path.read_bytes()
        header = re.match(rb"P[56](?:\s+|#[^\n]*\n)+(\d+)(?:\s+|#[^\n]*\n)+(\d+)(?:\s+|#[^\n]*\n)+(\d+)\s", data)
        if not header or int(header.group(3)) != 255:
            raise ValueError(f"{path}: not an 8-bit binary PGM or PPM")
        width, height = int(header.group(1)), int(header.group(2))
        channels = 3 if head == b"P6" else 1
        if len(data) - header.end() < width * height * channels:
            raise ValueError(f"{path}: truncated, {width} x {height} pixels announced")
        image = np.frombuffer(data, np.uint8, width * height * channels, header.end())
        return image.reshape((height, width, 3) if channels == 3 else (height, width))
    import imageio

    import patchfield

    image = np.asarray(imageio.imread(path))
    if image.dtype == np.uint16:  # rounded as the tool's reader rounds, with its note
        image = np.ascontiguousarray(patchfield._eight_bit_pixels(np.asfortranarray(image), str(path), stacklevel=3))
    elif image.dtype != np.uint8:
        raise ValueError(f"{path}: {image.dtype} pixels; patchfield reads 8- and 16-bit images")
    if image.ndim == 3 and image.shape[2] in (2, 4):  # grey or colour with alpha
        image = image[..., : image.shape[2] - 1]
    if image.ndim == 3 and image.shape[2] == 1:
        image = image[..., 0]
    return image


def _pairs(pairs):
    """(a, b or None, name) triples with distinct names."""
    out, names = [], set()
    if isinstance(pairs, (str, bytes)) or not hasattr(pairs, "__iter__"):
        raise TypeError(f"pairs must be a list of (A, B) or (A, B, NAME), not {type(pairs).__name__}")
    for i, pair in enumerate(pairs):
        if isinstance(pair, (str, bytes)) or not hasattr(pair, "__iter__"):
            raise TypeError(f"pairs[{i}] is {pair!r}; a pair is (A, B) or (A, B, NAME), B None for A against itself")
        pair = tuple(pair)
        if len(pair) not in (2, 3):
            raise ValueError(f"pairs[{i}] is {pair!r}; a pair is (A, B) or (A, B, NAME), B None for A against itself")
        a, b = str(pair[0]), None if pair[1] is None else str(pair[1])
        name = str(pair[2]) if len(pair) == 3 else Path(a).stem + "-" + (Path(b).stem if b else "self")
        if not name or "/" in name or name.startswith(".") or name in (TABLE, INDEX):
            raise ValueError(f"pairs[{i}]: the name {name!r} cannot be a folder of the output")
        if name in names:
            raise ValueError(f"pairs[{i}]: the name {name!r} is given twice")
        names.add(name)
        out.append((a, b, name))
    return out


_NUMBERS = {"a_height": int, "a_width": int, "b_height": int, "b_width": int, "seconds": float, "mean_ssd": float}
_DECIMALS = {"seconds": 4, "mean_ssd": 3}  # as the tool writes them
ERRORS = ("raise", "keep")


def _core_options(same_image, options):
    """The checked options of patchfield.match as the core takes them."""
    import patchfield

    defaults = patchfield.match.__kwdefaults__
    return patchfield._match_options(same_image, **{key: options.get(key, value) for key, value in defaults.items()
                                                    if key not in ("mask_a", "mask_b", "init", "progress", "full_size")})


def _per_pair_inputs(options):
    """The masks and the warm start that every pair takes, as the core takes them; their
    shapes are checked against each pair's images, and a pair they do not fit fails."""
    import patchfield

    inputs = {}
    for name in ("mask_a", "mask_b"):
        if options.get(name) is not None:
            inputs[name] = patchfield._mask(options[name], name, None)
    if options.get("init") is not None:
        inputs["initial_rows"], inputs["initial_cols"] = patchfield._initial_field(
            options["init"], None, options.get("patch", 8), False)
    return inputs


def run_pair(a, b, name, out_dir, options, pictures=True, force=False, report=True):
    """Computes one pair into out_dir/name and returns its row of the table,
    through the tool's routine, with "notices", the reader's notes (16-bit
    samples rounded, alpha dropped). Run by the workers; a failure is a row
    with status "failed"."""
    try:
        core = _core_options(b is None, options)
    except (TypeError, ValueError) as error:
        return _failed_row(a, b, name, error)
    cells, notices = _patchfield.run_pair(str(a), "" if b is None else str(b), name, str(out_dir), core, pictures, force,
                                          report=report, **_per_pair_inputs(options))
    row = {key: (_NUMBERS[key](cell) if key in _NUMBERS else cell) if cell else None for key, cell in zip(COLUMNS, cells)}
    row["notices"] = notices
    return row


def _pair_task(a, b, name, out_dir, options, pictures, force, report, attempts=1):
    """A pair as a task of the pool or of Dask: its row, or PairFailed when it
    failed after `attempts` runs (Dask's retries= run it again)."""
    for _ in range(attempts):
        row = run_pair(a, b, name, out_dir, options, pictures, force, report)
        if row["status"] != "failed":
            return row
    raise PairFailed(row)


def _cell(key, value):
    if value is None:
        return ""
    return f"{value:.{_DECIMALS[key]}f}" if key in _DECIMALS else str(value)


def _write_table(out_dir, rows):
    """batch.csv, replaced atomically, as the tool writes its tables."""
    _patchfield.write_table(str(Path(out_dir) / TABLE), [[_cell(key, row[key]) for key in COLUMNS] for row in rows])


class Futures(list):
    """The futures of submit(), one per pair in the order of the pairs: Dask
    futures with a client, concurrent.futures ones otherwise. Each gives the
    pair's row, or raises PairFailed (its `row` the failed row) or the error
    of a worker that died. collect() waits for them and writes the table."""

    def __init__(self, futures, pairs, out_dir, client, processes=(), store=None):
        super().__init__(futures)
        self.pairs, self.out_dir, self.client, self.processes = pairs, out_dir, client, list(processes)
        self.store = store

    def stop(self):
        """Ends the local pairs at once (on Ctrl-C): the pairs not begun are
        cancelled, the running ones stopped at their next check, each left
        as it was (no folder for a new pair), and the processes waited for."""
        if self.client is not None:
            return
        for future in self:
            future.cancel()  # those not begun
        processes = self.processes
        for process in processes:
            process.terminate()  # SIGTERM: _worker_start made it stop the pair, not the process
        deadline = time.monotonic() + STOP_WAIT
        for process in processes:
            process.join(max(0.0, deadline - time.monotonic()))
            if process.is_alive():
                process.kill()  # its staging folder is removed by the next run of the pair


def _worker_start():
    """Each local process: SIGTERM stops its pair at the next check, and a
    Ctrl-C on the terminal, which reaches every process of the group, is
    left to the calling process, which stops them all."""
    _patchfield.catch_interrupts()
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def submit(pairs, out_dir, client=None, *, workers=None, force=False, pictures=True, report=True, retries=0,
           store=None, **options):
    """Starts the pairs and returns at once: their Futures (see run() for the
    arguments). collect(futures) waits, warns, writes out_dir/batch.csv and
    returns the rows, as run() does."""
    import patchfield

    pairs = _pairs(pairs)
    if not isinstance(out_dir, (str, os.PathLike)):
        raise TypeError(f"out_dir must be a path, not {type(out_dir).__name__}")
    if client is not None and not hasattr(client, "map"):
        raise TypeError(f"client must be a dask.distributed.Client or None, not {type(client).__name__}")
    workers = patchfield._int_option(workers, "workers", 1, allow_none=True)
    retries = patchfield._int_option(retries, "retries", 0, 100)
    force, pictures, report = (patchfield._flag(v, name)
                               for v, name in ((force, "force"), (pictures, "pictures"), (report, "report")))
    unknown = set(options) - set(patchfield.match.__kwdefaults__)
    if unknown:
        raise TypeError(f"unknown options of patchfield.match: {', '.join(sorted(unknown))}")
    if "full_size" in options:
        raise TypeError("batch.submit takes no full_size: a batch writes the arrays of the patch positions, "
                        "as patchfield batch does")
    if "progress" in options:
        raise TypeError("batch.submit takes no progress callable: it belongs to one image pair (patchfield.match); "
                        "batch.run's and batch.collect's progress=True follows the pairs")
    _per_pair_inputs(options)  # their kinds refused here, their shapes in each pair
    # Refused here rather than in every pair: the options that do not depend on the images.
    for same_image in {b is None for _, b, _ in pairs}:
        _core_options(same_image, options)
    if store is not None and not isinstance(store, (str, os.PathLike)):
        raise TypeError(f"store must be the path of a Zarr store or None, not {type(store).__name__}")
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    if store is not None:
        from ._field_store import FieldStore

        store = FieldStore(store, [name for _, _, name in pairs])
    tasks = [(a, b, name, str(out_dir), options, pictures, force, report) for a, b, name in pairs]
    if client is not None:
        futures = client.map(_pair_task, *zip(*tasks), pure=False, retries=retries) if tasks else []
        return Futures(futures, pairs, out_dir, client, store=store)
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor

    count = max(1, min(len(tasks), workers or os.cpu_count() or 1))
    if not options.get("threads"):  # None or 0, the default: the processors shared among the processes
        share = {"threads": max(1, (os.cpu_count() or 1) // count)}
        tasks = [(a, b, name, folder, {**share, **opts}, *rest) for a, b, name, folder, opts, *rest in tasks]
    # spawn: no OpenMP state of this process is forked into the workers.
    pool = ProcessPoolExecutor(count, mp_context=multiprocessing.get_context("spawn"), initializer=_worker_start)
    futures = [pool.submit(_pair_task, *task, attempts=retries + 1) for task in tasks]
    processes = (getattr(pool, "_processes", None) or {}).values()  # all started by now; stop() ends them
    pool.shutdown(wait=False)  # the submitted pairs still run; the processes end after them
    return Futures(futures, pairs, out_dir, None, processes, store)


def collect(futures, *, errors="raise", progress=False):
    """Waits for the Futures of submit(), warns (PairWarning) of every pair
    that fails as it ends, writes out_dir/batch.csv and returns its rows in the
    order of the pairs; then raises BatchError if pairs failed, unless
    errors="keep"."""
    return _collect(futures, errors, progress, stacklevel=3)


def _collect(futures, errors, progress, stacklevel):
    if not isinstance(futures, Futures):
        raise TypeError(f"futures must be what batch.submit returned, not {type(futures).__name__}")
    progress = _waiting_options(errors, progress)
    rows = [None] * len(futures)
    order = {_identity(future): i for i, future in enumerate(futures)}
    report = _Progress(len(futures), futures if progress and futures.client is not None else None) if progress else None
    if futures.client is not None:
        from distributed import as_completed

        completed = as_completed(list(futures), raise_errors=False)
    else:
        from concurrent.futures import as_completed

        completed = as_completed(list(futures))
    try:
        _wait(futures, completed, order, rows, report, stacklevel + 1)
    except KeyboardInterrupt:
        futures.stop()
        raise
    if report:
        report.close()
    _write_table(futures.out_dir, rows)
    failed = [row["name"] for row in rows if row["status"] == "failed"]
    if failed and errors == "raise":
        shown = ", ".join(failed[:5]) + (", ..." if len(failed) > 5 else "")
        raise BatchError(f"{len(failed)} of {len(rows)} pairs failed ({shown}); their messages are in "
                         f"{Path(futures.out_dir) / TABLE} and in the error's rows (errors='keep' returns them)", rows)
    return rows


def _wait(futures, completed, order, rows, report, stacklevel):
    """Fills `rows` as the pairs end, warning of failures."""
    for future in completed:
        i = order[_identity(future)]
        a, b, name = futures.pairs[i]
        try:
            rows[i] = future.result()
        except PairFailed as failure:
            rows[i] = failure.row
        except Exception as error:  # every worker that ran it died
            rows[i] = _failed_row(a, b, name, error)
        if futures.store is not None and rows[i]["status"] != "failed" and not (
                rows[i]["status"] == "skipped" and futures.store.holds(i)):
            try:
                futures.store.put(i, Path(futures.out_dir) / name)
            except ValueError as error:
                rows[i].update(status="failed", message=f"not stored in {futures.store.path}: {error}")
        for notice in rows[i].get("notices", ()):
            warnings.warn(f"pair {name}: {notice}", PairWarning, stacklevel=stacklevel)
        if rows[i]["status"] == "failed":
            warnings.warn(f"pair {name} failed: {rows[i]['message']}", PairWarning, stacklevel=stacklevel)
        if report:
            report.step(name, rows[i]["status"])


def _waiting_options(errors, progress):
    """collect's errors and progress, checked; the progress flag."""
    import patchfield

    if not isinstance(errors, str) or errors not in ERRORS:
        raise ValueError(f"errors is {errors!r}; it must be 'raise' or 'keep'")
    return patchfield._flag(progress, "progress")


def _identity(future):
    """What names a future among those that as_completed hands back: Dask's key, or the object."""
    return getattr(future, "key", None) or id(future)


class _Progress:
    """Pairs done and the time to go: Dask's progress bar for a cluster's
    futures (in a notebook or on a terminal), a tqdm bar where
    patchfield.match's progress=True draws one, else a line per pair on stderr."""

    def __init__(self, total, dask_futures=None):
        self.total, self.done, self.start, self.bar = total, 0, time.perf_counter(), None
        self.dask = dask_futures is not None and (sys.stdout.isatty() or "ipykernel" in sys.modules)
        if self.dask:
            from distributed import progress

            progress(list(dask_futures))  # shows the bar until the futures end (in a notebook, a widget)
            return
        bar = _progress.tqdm_bar()
        if bar is not None:
            self.bar = bar(total=total, unit="pair", file=sys.stderr)

    def step(self, name, status):
        self.done += 1
        if self.dask:
            return
        if self.bar is not None:
            self.bar.update(1)
            return
        left = self.total - self.done
        rate = (time.perf_counter() - self.start) / self.done
        print(f"patchfield batch: {self.done} of {self.total} pairs, {name} {status}, "
              f"about {left * rate:.0f} s to go", file=sys.stderr, flush=True)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def run(pairs, out_dir, client=None, *, workers=None, force=False, pictures=True, report=True, progress=False,
        errors="raise", retries=0, store=None, **options):
    """Matches every pair of image files and writes the fields into out_dir.

    Parameters
    ----------
    pairs : iterable of (A, B) or (A, B, NAME)
        Paths of the images, in any format the command-line tool reads
        (16-bit samples rounded to 8 bits, with a PairWarning); B None
        matches A against itself. NAME, the pair's folder in out_dir,
        defaults to "<stem of A>-<stem of B>".
    out_dir : path
        Created if needed. Each pair goes to out_dir/NAME, with the files of
        ``patchfield match`` (rows.npy, cols.npy, ssd.npy, offsets.flo,
        summary.txt, hash_parameters.txt, and the pictures offsets.png,
        coords.png, rebuilt.png, error.png), and pair.json (its row of the
        table and the options used), written last.
    client : dask.distributed.Client or None
        Maps the pairs over its workers; None runs them on local processes.
        A pair whose worker dies is run again on another one.
    workers : int or None
        Local processes when there is no client (None: one per processor);
        unless `threads` is given (other than 0, the default), each pair
        gets an equal share of the processors. Dask's workers run with
        OMP_NUM_THREADS=1 (its nanny's default), so one thread per pair
        unless `threads` says otherwise.
    force : bool
        Redo the pairs already complete (by default they are skipped, and
        refused when pair.json records other options that change the field).
    pictures : bool
        Write the .png pictures.
    report : bool
        Write report.html, the pair to look at in a browser (docs/report.md);
        out_dir/index.html, beside batch.csv, links every pair's.
    progress : bool
        Show pairs done and the time to go: with a client, Dask's progress
        bar (in a notebook or on a terminal); else a tqdm bar on a terminal
        when tqdm is installed, or one line per pair on stderr.
    errors : {"raise", "keep"}
        "raise": after writing batch.csv, raise BatchError if any pair
        failed (its `rows` holds the table); "keep": return the rows.
        Either way each failure is warned of (PairWarning) as it ends.
        Ctrl-C raises KeyboardInterrupt once the local processes have
        stopped, each running pair left as it was (docs/scale-out.md).
    retries : int
        Runs of a failed pair again, 0 to 100: on Dask through
        client.map(..., retries=), on another worker; locally in the same
        process. A retry redoes the whole pair.
    store : path or None
        Also a Zarr store of the fields (a folder; zarr.open(store) reads
        it): the arrays rows, cols, ssd (pairs, H', W', k) and offsets
        (pairs, H', W', 2), one chunk per pair in the order of `pairs`,
        attrs["pairs"] their names; a pair not stored holds -1, the largest
        uint64 and 1e10. Every pair's A must have one size (a pair of
        another size fails). A chunk is written from its pair's complete
        folder, into a file put in place in one step, so that a run killed
        at any moment leaves whole chunks only; a resumed run stores the
        pairs missing. Needs zarr (Debian: python3-zarr).
    **options
        Options of patchfield.match (patch, k, iterations, seed, ...). The
        masks and init, when given, are every pair's: a pair whose images
        they do not fit fails.

    Returns
    -------
    list of dict
        The rows of out_dir/batch.csv, in the order of `pairs`: name, a, b,
        a_height, a_width, b_height, b_width (int), seconds, mean_ssd
        (float), status ("done", "skipped" or "failed") and message (str),
        each None where the table's cell is empty (b of a pair against
        itself, the numbers of a failed pair); and notices, the reader's
        notes (a list of str, in no file).
    """
    _waiting_options(errors, progress)  # refused before any pair starts
    futures = submit(pairs, out_dir, client, workers=workers, force=force, pictures=pictures, report=report,
                     retries=retries, store=store, **options)
    return _collect(futures, errors, progress, stacklevel=3)


def _failed_row(a, b, name, error):
    row = dict.fromkeys(COLUMNS)
    row.update(name=name, a=str(a), b=None if b is None else str(b), status="failed",
               message=f"{type(error).__name__}: {error}", notices=[])
    return row
