"""Many pairs of image files, on local processes or a Dask cluster.

    from patchfield import batch
    table = batch.run([("f0.png", "f1.png"), ("f1.png", "f2.png", "second")], "out")
    # with Dask: batch.run(pairs, "out", client=distributed.Client(...))

Every pair is run by the routine of the command-line tool's batch
(output/batch_pairs.h), in the process that computes it: it reads the
images, matches them and writes the tool's files into OUT/NAME/ through the
tool's output folder transaction (a staging folder beside the destination,
OUT/.NAME.partial-XXXXXX, put in place in one step when every file is
written), so a pair either is complete or has no folder. A pair already
complete is skipped (force=True redoes it), one done with other options is
refused, a pair that fails is reported and the batch goes on, and the call
returns the rows of OUT/batch.csv, one per pair. docs/scale-out.md tells
more.
"""

from __future__ import annotations

import os
import re
import sys
import time
from pathlib import Path

import numpy as np

from . import _patchfield

COLUMNS = tuple(_patchfield.batch_columns())  # the tool's table
TABLE = "batch.csv"
MARK = "pair.json"  # written last: a folder holding it is a complete pair
FILES = tuple(_patchfield.pair_files())  # the tool's list: either may replace the other's pairs
STAGING = ".partial-"  # in the names of the folders being written

__all__ = ["run", "read_image", "COLUMNS"]


def read_image(path):
    """An image file as a uint8 array, (H, W) or (H, W, 3); alpha is dropped.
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

    image = np.asarray(imageio.imread(path))
    if image.dtype != np.uint8:
        raise ValueError(f"{path}: {image.dtype} pixels; patchfield reads 8-bit images")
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
        if not name or "/" in name or name.startswith(".") or name == TABLE:
            raise ValueError(f"pairs[{i}]: the name {name!r} cannot be a folder of the output")
        if name in names:
            raise ValueError(f"pairs[{i}]: the name {name!r} is given twice")
        names.add(name)
        out.append((a, b, name))
    return out


_NUMBERS = {"a_height": int, "a_width": int, "b_height": int, "b_width": int, "seconds": float, "mean_ssd": float}


def _core_options(same_image, options):
    """The checked options of patchfield.match as the core takes them."""
    import patchfield

    defaults = patchfield.match.__kwdefaults__
    return patchfield._match_options(same_image, **{key: options.get(key, value) for key, value in defaults.items()
                                                    if key not in ("mask_a", "mask_b", "init", "progress")})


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


def run_pair(a, b, name, out_dir, options, pictures=True, force=False):
    """Computes one pair into out_dir/name and returns its row of the table,
    through the tool's routine. Run by the workers; a failure is a row with
    status "failed"."""
    try:
        core = _core_options(b is None, options)
    except (TypeError, ValueError) as error:
        return _failed_row(a, b, name, error)
    cells = _patchfield.run_pair(str(a), "" if b is None else str(b), name, str(out_dir), core, pictures, force,
                                 **_per_pair_inputs(options))
    return {key: _NUMBERS[key](cell) if cell and key in _NUMBERS else cell for key, cell in zip(COLUMNS, cells)}


def _write_table(out_dir, rows):
    """batch.csv, replaced atomically, as the tool writes its tables."""
    _patchfield.write_table(str(Path(out_dir) / TABLE), [[str(row[key]) for key in COLUMNS] for row in rows])


def run(pairs, out_dir, client=None, *, workers=None, force=False, pictures=True, progress=False, **options):
    """Matches every pair of image files and writes the fields into out_dir.

    Parameters
    ----------
    pairs : iterable of (A, B) or (A, B, NAME)
        Paths of the images, in any format the command-line tool reads;
        B None matches A against itself. NAME, the pair's folder in out_dir,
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
        gets an equal share of the processors. Dask's workers run with OMP_NUM_THREADS=1 (its nanny's
        default), so one thread per pair unless `threads` says otherwise.
    force : bool
        Redo the pairs already complete (by default they are skipped, and
        refused when pair.json records other options that change the field).
    pictures : bool
        Write the .png pictures.
    progress : bool
        Print pairs done, pairs left and the time to go to stderr.
    **options
        Options of patchfield.match (patch, k, iterations, seed, ...). The
        masks and init, when given, are every pair's: a pair whose images
        they do not fit fails.

    Returns
    -------
    list of dict
        The rows of out_dir/batch.csv, in the order of `pairs`: name, a, b,
        a_height, a_width, b_height, b_width, seconds, mean_ssd, status
        ("done", "skipped" or "failed") and message.
    """
    import patchfield

    pairs = _pairs(pairs)
    if not isinstance(out_dir, (str, os.PathLike)):
        raise TypeError(f"out_dir must be a path, not {type(out_dir).__name__}")
    if client is not None and not hasattr(client, "map"):
        raise TypeError(f"client must be a dask.distributed.Client or None, not {type(client).__name__}")
    workers = patchfield._int_option(workers, "workers", 1, allow_none=True)
    force, pictures, progress = (patchfield._flag(v, name) for v, name in
                                 ((force, "force"), (pictures, "pictures"), (progress, "progress")))
    unknown = set(options) - set(patchfield.match.__kwdefaults__)
    if unknown:
        raise TypeError(f"unknown options of patchfield.match: {', '.join(sorted(unknown))}")
    _per_pair_inputs(options)  # their kinds refused here, their shapes in each pair
    # Refused here rather than in every pair: the options that do not depend on the images.
    for same_image in {b is None for _, b, _ in pairs}:
        _core_options(same_image, options)
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    tasks = [(a, b, name, str(out_dir), options, pictures, force) for a, b, name in pairs]
    rows = [None] * len(tasks)
    start = time.perf_counter()

    def report(done):
        if progress:
            left = len(tasks) - done
            rate = (time.perf_counter() - start) / max(done, 1)
            print(f"\rpairs done {done}, left {left}, about {left * rate:.0f} s to go", end="", file=sys.stderr)

    if client is not None and tasks:
        from distributed import as_completed

        futures = client.map(run_pair, *zip(*tasks), pure=False)
        index = {future.key: i for i, future in enumerate(futures)}
        for done, future in enumerate(as_completed(futures, raise_errors=False), 1):
            i = index[future.key]
            try:
                rows[i] = future.result()
            except Exception as error:  # the workers that ran it all died
                a, b, name = pairs[i]
                rows[i] = _failed_row(a, b, name, error)
            report(done)
    elif tasks:
        import multiprocessing
        from concurrent.futures import ProcessPoolExecutor, as_completed as completed

        count = min(len(tasks), workers or os.cpu_count() or 1)
        if not options.get("threads"):  # None or 0, the default: the processors shared among the processes
            share = {"threads": max(1, (os.cpu_count() or 1) // count)}
            tasks = [(a, b, name, folder, {**share, **opts}, *rest) for a, b, name, folder, opts, *rest in tasks]
        # spawn: no OpenMP state of this process is forked into the workers.
        with ProcessPoolExecutor(count, mp_context=multiprocessing.get_context("spawn")) as pool:
            futures = {pool.submit(run_pair, *task): i for i, task in enumerate(tasks)}
            for done, future in enumerate(completed(futures), 1):
                i = futures[future]
                try:
                    rows[i] = future.result()
                except Exception as error:  # a worker process died
                    rows[i] = _failed_row(*pairs[i], error)
                report(done)
    if progress and tasks:
        print(file=sys.stderr)
    _write_table(out_dir, rows)
    return rows


def _failed_row(a, b, name, error):
    row = dict.fromkeys(COLUMNS, "")
    row.update(name=name, a=a, b="" if b is None else b, status="failed", message=f"{type(error).__name__}: {error}")
    return row
