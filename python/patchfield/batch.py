"""Many pairs of image files, on local processes or a Dask cluster.

    from patchfield import batch
    table = batch.run([("f0.png", "f1.png"), ("f1.png", "f2.png", "second")], "out")
    # with Dask: batch.run(pairs, "out", client=distributed.Client(...))

Every pair's outputs go to OUT/NAME/, written by the process that computes
it through the command-line tool's output folder transaction: into a staging
folder beside the destination (OUT/.NAME.partial-XXXXXX), put in place in
one step when every file is written, so a pair either is complete or has no
folder. A pair already complete is
skipped (force=True redoes it), a pair that fails is reported and the batch
goes on, and the call returns the rows of OUT/batch.csv, one per pair.
docs/scale-out.md tells more.
"""

from __future__ import annotations

import csv
import json
import os
import re
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from . import _patchfield

COLUMNS = ("name", "a", "b", "a_height", "a_width", "b_height", "b_width", "seconds", "mean_ssd", "status", "message")
TABLE = "batch.csv"
MARK = "pair.json"  # written last: a folder holding it is a complete pair
FILES = tuple(_patchfield.pair_files())  # the tool's list: either may replace the other's pairs
STAGING = ".partial-"  # in the names of the folders being written

__all__ = ["run", "read_image", "COLUMNS"]


def read_image(path):
    """An image file as a uint8 array, (H, W) or (H, W, 3); alpha is dropped.
    Binary PGM/PPM with NumPy alone, every other format through imageio."""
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


# The options of patchfield.match that pair.json records, by their names there.
_FIELD_OPTIONS = tuple(
    spec["key"] for spec in _patchfield.option_table() if spec["recorded"] and "python" in spec["shown_in"]
)


def _differing_options(record, options):
    """The options that a complete pair's record holds other values of than
    this call gives (or defaults to); those left to match (None) are not
    compared, nor those the record lacks."""
    import patchfield

    given = {**patchfield.match.__kwdefaults__, **options}
    used = record.get("options", {})
    return [f"{key} {json.dumps(used[key])} (this run: {json.dumps(given[key])})"
            for key in _FIELD_OPTIONS if key in used and given.get(key) is not None and used[key] != given[key]]


def _write_flo(path, offsets):
    h, w = offsets.shape[:2]
    with open(path, "wb") as file:
        file.write(np.float32(202021.25).tobytes() + np.array([w, h], "<i4").tobytes())
        file.write(np.ascontiguousarray(offsets, "<f4").tobytes())


def run_pair(a, b, name, out_dir, options, pictures=True, force=False):
    """Computes one pair into out_dir/name and returns its row of the table.
    Run by the workers; exceptions become a row with status "failed"."""
    import patchfield

    out_dir = Path(out_dir)
    dest = out_dir / name
    row = dict.fromkeys(COLUMNS, "")
    row.update(name=name, a=a, b="" if b is None else b, status="failed")
    if not force and (dest / MARK).is_file():
        record = json.loads((dest / MARK).read_text())
        differing = _differing_options(record, options)
        if differing:
            row["message"] = f"{dest} holds this pair done with other options: {', '.join(differing)}; --force redoes it with this run's"
            return row
        record["status"] = "skipped"
        return {key: record.get(key, "") for key in COLUMNS}
    start = time.perf_counter()
    folder = None
    try:
        folder = _patchfield.OutputFolder(str(dest), list(FILES))
        image_a = read_image(a)
        image_b = None if b is None else read_image(b)
        target = image_a if image_b is None else image_b
        row.update(a_height=image_a.shape[0], a_width=image_a.shape[1],
                   b_height=target.shape[0], b_width=target.shape[1])
        field = patchfield.match(image_a, image_b, **options)
        k = field.rows.shape[2]
        for key in ("rows", "cols", "ssd"):
            values = getattr(field, key)
            np.save(folder.path(f"{key}.npy"), values[..., 0] if k == 1 else values)
        _write_flo(folder.path("offsets.flo"), field.offsets)
        if pictures:
            import imageio

            # zlib's default level: a sixth of the time of imageio's 9, for 3 % more bytes.
            for file, picture in (("offsets.png", patchfield.flow_to_color(field.offsets)),
                                  ("rebuilt.png", patchfield.rebuild(image_a, image_b, field))):
                imageio.imwrite(folder.path(file), picture, compress_level=6)
        row.update(seconds=round(time.perf_counter() - start, 4),
                   mean_ssd=round(float(field.ssd[field.rows >= 0].mean()), 3) if field.valid.any() else "",
                   status="done")
        Path(folder.path(MARK)).write_text(json.dumps({**row, "options": field.options}) + "\n")
        folder.commit()
    except Exception as error:  # the batch goes on; the row says why
        row.update(seconds=round(time.perf_counter() - start, 4), status="failed",
                   message=f"{type(error).__name__}: {error}")
        if folder is not None:
            folder.abort()
    return {key: row[key] for key in COLUMNS}


def _write_table(out_dir, rows):
    """batch.csv, replaced atomically."""
    fd, temporary = tempfile.mkstemp(prefix=f".{TABLE}.", dir=out_dir)
    with os.fdopen(fd, "w", newline="") as file:
        writer = csv.DictWriter(file, COLUMNS, lineterminator="\n")  # as the tool writes its tables
        writer.writeheader()
        writer.writerows(rows)
    os.chmod(temporary, 0o666 & ~_umask())
    os.replace(temporary, Path(out_dir) / TABLE)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def run(pairs, out_dir, client=None, *, workers=None, force=False, pictures=True, progress=False, **options):
    """Matches every pair of image files and writes the fields into out_dir.

    Parameters
    ----------
    pairs : iterable of (A, B) or (A, B, NAME)
        Paths of the images (PGM/PPM, and PNG, JPEG, ... through imageio);
        B None matches A against itself. NAME, the pair's folder in out_dir,
        defaults to "<stem of A>-<stem of B>".
    out_dir : path
        Created if needed. Each pair goes to out_dir/NAME: rows.npy, cols.npy,
        ssd.npy, offsets.flo (as the command-line tool writes them), with
        pictures offsets.png and rebuilt.png, and pair.json (its row of the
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
        Redo the pairs already complete (by default they are skipped).
    pictures : bool
        Write offsets.png and rebuilt.png (needs imageio).
    progress : bool
        Print pairs done, pairs left and the time to go to stderr.
    **options
        Options of patchfield.match (patch, k, iterations, seed, ...).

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
    defaults = patchfield.match.__kwdefaults__
    unknown = set(options) - set(defaults)
    if unknown:
        raise TypeError(f"unknown options of patchfield.match: {', '.join(sorted(unknown))}")
    # Refused here rather than in every pair: the options that do not depend on the images.
    for same_image in {b is None for _, b, _ in pairs}:
        patchfield._match_options(same_image, **{key: options.get(key, value) for key, value in defaults.items()
                                                 if key not in ("mask_a", "mask_b", "init")})
    if pictures:
        import imageio  # noqa: F401  (refused here rather than in every pair)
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
