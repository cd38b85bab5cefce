"""Dense nearest-neighbour fields between images, over NumPy arrays.

For every patch of an image A, patchfield finds the most similar patch (or
the k most similar) of an image B, or of A itself, comparing patches on their
projections onto Walsh-Hadamard kernels, hashing them and searching with the
matches of neighbouring patches; every match is then measured on the pixels.

    >>> import numpy as np, patchfield
    >>> a = np.random.default_rng(1).integers(0, 256, (60, 80), dtype=np.uint8)
    >>> field = patchfield.match(a, a)
    >>> field.rows.shape, field.rows.dtype
    ((53, 73, 1), dtype('int32'))

Functions: match, rebuild, flow_to_color, projections, kernel_order,
resample; many pairs of image files: patchfield.batch.run. Images are
arrays of shape (H, W) or (H, W, 3), rows first, coordinates 0-based, of
uint8, or converted as the command-line tool reads files: uint16 rounded to
8 bits (v / 257, with a warning), float32 or float64 in [0, 1] as v * 255
rounded half up, bool as 0 and 255. Sizes in messages read rows x columns.
"""

from __future__ import annotations

import html
import math
import os
import warnings

import numpy as np

from . import _patchfield, _progress, batch

__version__ = _patchfield.__version__

__all__ = [
    "MatchResult",
    "match",
    "rebuild",
    "inpaint",
    "flow_to_color",
    "projections",
    "kernel_order",
    "resample",
    "batch",
]

# Every option of a field run: names, limits, defaults (pipeline/option_table.h).
_OPTIONS = {entry["key"]: entry for entry in _patchfield.option_table()}
_PATCH_SIDES = tuple(int(side) for side in _OPTIONS["patch"]["choices"])
_MAX_THREADS = 1024
_MAX_HASH_OFFSET = 2**24
_INT32_MAX = 2**31 - 1


_CONVERTED = {np.dtype(t) for t in (np.uint16, np.bool_, np.float32, np.float64)}


def _uint8_image(array, name):
    """An image argument as a Fortran-order uint8 array of 2 or 3 dimensions
    (a copy when the caller's layout or type differs; the caller's array is
    only read). Other pixels are converted as the command-line tool reads
    files: 16-bit to the nearest 8-bit value (v / 257, with a warning), float
    in [0, 1] to v * 255 rounded half up, bool to 0 and 255."""
    array = np.asarray(array)
    if array.dtype != np.uint8 and array.dtype not in _CONVERTED:
        raise TypeError(
            f"{name} has dtype {array.dtype}; patchfield takes uint8, uint16, float32 or float64 "
            f"(in [0, 1]) and bool images"
        )
    if array.dtype != np.uint8:
        array = _eight_bit_pixels(array, name)
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim == 3 and array.shape[2] == 4:
        raise ValueError(
            f"{name} has shape {array.shape}: 4 channels. Alpha is not used in matching; "
            f"pass the colour channels, {name}[..., :3]"
        )
    if array.ndim not in (2, 3) or (array.ndim == 3 and array.shape[2] != 3):
        raise ValueError(
            f"{name} has shape {array.shape}; an image is (H, W) for grey or (H, W, 3) for colour"
        )
    return np.asfortranarray(array)


def _eight_bit_pixels(array, name, stacklevel=4):
    """array (uint16, bool or float) as uint8 pixels by the rule of every route (pipeline/eight_bit_pixels.h)."""
    pixels, refused, first = _patchfield.eight_bit_pixels(np.asfortranarray(array))
    if refused:
        position = np.unravel_index(first, array.shape, order="F")
        where = ", ".join(f"{axis} {index}" for axis, index in zip(("row", "column", "channel"), position))
        raise ValueError(
            f"{name} holds {refused} value{'s' if refused > 1 else ''} that {'are' if refused > 1 else 'is'} "
            f"NaN or outside [0, 1], the first at ({where}); a float image holds values from 0 to 1"
        )
    if array.dtype == np.uint16:
        warnings.warn(f"{name} has 16-bit samples; they are rounded to 8 bits", stacklevel=stacklevel)
    return pixels


def _int_option(value, name, low, high=None, allow_none=False):
    """An integer option in [low, high]; an integral float such as 8.0 is a TypeError too."""
    if value is None and allow_none:
        return 0
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    value = int(value)
    if value < low or (high is not None and value > high):
        limits = f"from {low} to {high}" if high is not None else f"at least {low}"
        raise ValueError(f"{name} is {value}; it must be {limits}")
    return value


def _progress_steps(progress, signature, what):
    """The display of progress=True (a _progress.Steps), or None for a
    callable, None or False, which the core takes as they are."""
    if isinstance(progress, (bool, np.bool_)):
        return _progress.Steps(what) if progress else None
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be True, False, None or callable as {signature}, not {progress!r}")
    return None


def _flag(value, name):
    """A yes/no option: True, False (NumPy's too), 1 or 0; a text such as "no" is refused."""
    if isinstance(value, (bool, np.bool_)) or (isinstance(value, (int, np.integer)) and value in (0, 1)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, not {value!r}")


def _real(value, name):
    if not isinstance(value, (int, float, np.integer, np.floating, np.bool_)):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def _hash_offsets(rows):
    """The hash offsets as lists of ints; the core checks the count of rows and of values."""
    if isinstance(rows, (str, bytes)) or not hasattr(rows, "__iter__"):
        raise TypeError(f"hash_offsets must be rows of integers, one per iteration, not {type(rows).__name__}")
    out = []
    for i, row in enumerate(rows):
        if isinstance(row, (str, bytes)) or not hasattr(row, "__iter__"):
            raise TypeError(f"hash_offsets[{i}] must be a row of integers, not {type(row).__name__}")
        out.append([_int_option(v, f"hash_offsets[{i}][{j}]", 0, _MAX_HASH_OFFSET) for j, v in enumerate(row)])
    return out


def _mask(mask, name, image):
    """A mask of the image's shape as 0/1 uint8 in Fortran order; NaN is neither allowed nor not.
    With image None (a batch's mask, checked against each pair's image) any 2-D shape."""
    mask = np.asarray(mask)
    if not (mask.dtype == np.bool_ or np.issubdtype(mask.dtype, np.integer) or np.issubdtype(mask.dtype, np.floating)):
        raise TypeError(f"{name} has dtype {mask.dtype}; a mask holds booleans or real numbers")
    if mask.ndim != 2 if image is None else mask.shape != image.shape[:2]:
        raise ValueError(f"{name} has shape {mask.shape}; it must have its image's shape "
                         f"{'(H, W)' if image is None else image.shape[:2]}")
    if np.issubdtype(mask.dtype, np.floating) and np.isnan(mask).any():
        raise ValueError(f"{name} holds NaN; its values must be 0 or nonzero numbers")
    return np.asfortranarray(mask != 0, np.uint8)


def _int32_positions(values, name, meaning):
    """Integer rows or columns as values that fit int32, -1 the empty slot, refused before the cast."""
    if not np.issubdtype(values.dtype, np.integer):
        raise TypeError(f"{name} must be an integer array, not {values.dtype}")
    if values.size and (values.min() < -1 or values.max() > _INT32_MAX):
        raise ValueError(f"{name} hold {values.min()}..{values.max()}; each must be -1 ({meaning}) or a position of b")
    return values


class MatchResult:
    """The field that match() computed.

    Attributes
    ----------
    rows, cols : ndarray of int32, shape (H', W', k)
        0-based row and column of the top-left pixel of each match in B,
        for every patch position of A (H' = H - patch + 1, W' = W - patch + 1),
        the k matches of a position sorted by their SSD; every array is of
        A's size, (H, W, ...), for match(..., full_size=True).
    ssd : ndarray of uint64, shape (H', W', k)
        The exact sum of squared pixel differences of each match (over the
        three channels for colour images).
    offsets : ndarray of float32, shape (H', W', 2)
        The best match's offset as in a Middlebury .flo file: [..., 0] is
        u = cols - column, [..., 1] is v = rows - row.
    valid : ndarray of bool, shape (H', W')
        The positions that hold a match. Elsewhere (outside mask_a, or where
        a mask or the window leaves no patch of B) rows and cols are -1, ssd
        the largest uint64 and offsets 1e10: take statistics over
        ``result.ssd[result.valid]``, as repr() does.
    options : dict
        The options the run used, every default resolved, with the hash
        widths and the offsets of every iteration (passing hash_offsets=
        options["hash_offsets"] and the same options repeats the run).
    seconds : dict
        Seconds per stage: projection, hashing, search, error, total.

    In Jupyter a result shows itself as the page of report.html (A and B,
    each patch's matches on hovering, the pictures over A, the SSD
    histogram; docs/report.md), and save_report(path) writes that page. For
    it the result keeps the 8-bit images it was computed on.
    """

    __slots__ = ("rows", "cols", "ssd", "offsets", "valid", "options", "seconds", "_images")

    def __init__(self, rows, cols, ssd, offsets, options, seconds, images=None):
        self.rows, self.cols, self.ssd, self.offsets = rows, cols, ssd, offsets
        self.valid = rows[..., 0] >= 0  # the best slot is empty only when all are
        self.options, self.seconds = options, seconds
        self._images = images  # (a, b or None), as the core read them

    def _report(self, path):
        if self._images is None:
            raise ValueError("this MatchResult holds no images; a report needs those match() was given")
        options = _patchfield.MatchOptions()
        for key, value in self.options.items():
            setattr(options, key, value)
        a, b = self._images
        # The page shows the patch positions, also of a full_size field.
        h, w = a.shape[0] - self.patch + 1, a.shape[1] - self.patch + 1
        rows, cols, ssd = (np.ascontiguousarray(v[:h, :w]) for v in (self.rows, self.cols, self.ssd))
        return _patchfield.report(a, b, rows, cols, ssd, options, self.seconds, path)

    def save_report(self, path):
        """Writes the page of this field, as the tool's report.html, to `path`
        (a file that loads nothing: open it in any current browser)."""
        path = os.fspath(path)
        if not isinstance(path, str) or not path:
            raise ValueError(f"path must name a file, not {path!r}")
        self._report(path)

    def _repr_html_(self):
        """The page of save_report() in a frame of its own (Jupyter)."""
        page = html.escape(self._report(""), quote=True)
        return (f'<iframe srcdoc="{page}" sandbox="allow-scripts" title="patchfield report" '
                f'style="width: 100%; height: 90vh; min-height: 640px; border: 0"></iframe>')

    @property
    def patch(self):
        """The patch side."""
        return self.options["patch"]

    def __repr__(self):
        h, w, k = self.rows.shape
        matched = int(self.valid.sum())
        where = "" if matched == h * w else f", {matched} with a match"
        ssd = f"mean SSD {self.ssd[..., 0][self.valid].mean():.1f}" if matched else "no match"
        return (
            f"<patchfield.MatchResult {h} x {w} positions (rows x columns){where}, k = {k}, patch {self.patch}, "
            f"{ssd}, {self.seconds['total']:.3f} s>"
        )


def match(
    a,
    b=None,
    *,
    patch=8,
    k=1,
    list_length=None,
    iterations=None,
    seed=1,
    min_distance=None,
    kernels=None,
    chroma_kernels=None,
    colour="luma",
    table_bits=None,
    four_way_propagation=False,
    tile_scan=False,
    lean_scan=False,
    hash_offsets=None,
    threads=None,
    exact=False,
    mask_a=None,
    mask_b=None,
    max_offset=None,
    init=None,
    rotation_invariant=None,
    progress=None,
    full_size=False,
):
    """For every patch of `a`, the `k` most similar patches of `b`.

    Parameters
    ----------
    a, b : ndarray, shape (H, W) or (H, W, 3)
        The images, grey or colour (both alike), in any memory layout: uint8,
        or uint16, float in [0, 1] or bool, converted to uint8 as the
        module's help tells (NaN or values outside [0, 1] are refused with
        their count and the first one's position). They are only read. `b` None matches `a` against itself (then
        `min_distance` keeps matches away from their own patch; patch 4 or 8).
    patch : int
        Patch side: 4, 8 or 16.
    k : int
        Matches reported per patch position, 1 to 64.
    list_length : int or None
        Matches the search keeps per position, k to 64; None: max(4, 2k).
    iterations : int or None
        Each re-hashes with new offsets and searches down and up; None: 1.
    seed : int
        Seed of the random hash offsets (the same seed gives the same field).
    min_distance : int or None
        Self mode: refuse matches fewer than this many rows and columns away,
        at least 1 (at 0 every patch would match itself); None: the patch side.
    kernels, chroma_kernels : int or None
        Walsh-Hadamard kernels per grey or luma plane (None: 16 for patch 4,
        else 32) and per chroma plane (None: a quarter of kernels).
    colour : {"luma", "rgb"}
        Colour images: project a luma and two chroma planes, or R, G and B
        with `kernels` each.
    table_bits : int or None
        2^table_bits hash bins; None: about 4 patch positions per bin.
    four_way_propagation : bool
        Also try a neighbour's match shifted against the scan and across it
        (all four grid directions), so that matches spread through rotated or
        deformed regions; the matches stay translations (patch 4 or 8).
        ``rotation_invariant`` is its former name, kept for one release.
    tile_scan : bool
        Search tiles of 8 positions together, each offset that their matches
        and their neighbours' hold tested at every position of the tile: a
        faster search, a field a little further from the exact one (patch 4
        or 8).
    lean_scan : bool
        Search with fewer tests where they find least (the bin-mates' first
        matches, the bins of the neighbours' first matches, short visits
        where the field continues a neighbour's) and lists of max(5, 2k) by
        default (patch 4 or 8; unused with tile_scan).
    hash_offsets : list of lists of int, or None
        The hash offsets of every iteration, instead of drawing them: a row
        of 4 values from 0 to 16777216 per iteration.
    threads : int or None
        Threads of every stage, 0 to 1024 (None or 0: OMP_NUM_THREADS when
        set, else the processors this process may run on); the field does not
        depend on it.
    exact : bool
        The true nearest field: every allowed patch of `b` measured (box
        sums over every displacement, on all threads), for ground truth and
        small images; the hashing and search options are then unused.
    mask_a, mask_b : array_like of shape (H, W) or None
        Nonzero = allowed. mask_a marks the patch positions of `a` to
        compute, by their top-left pixel; the others report no match: -1 in
        rows and cols, the largest uint64 in ssd, 1e10 in offsets. mask_b
        marks the usable pixels of `b`: a patch of `b` is matched only if
        all its pixels are usable.
    max_offset : int or None
        Search window: every match lies at most this many pixels (rows and
        columns) from its position, or for images of different sizes from
        its proportional position in `b`. The masks and the window hold for
        the hashed search and the exact field alike.
    init : MatchResult, (rows, cols) or None
        A warm start: the field of an earlier run (any k), or its rows and
        cols arrays of shape (H', W') or (H', W', k) (or of a's size, as
        full_size gives), absolute positions in `b`, -1 for an empty slot. The search starts from it, each match's
        distance recomputed; matches outside `b` or that a mask or the
        window forbids are dropped (docs/editing.md, "The warm start").
    progress : callable, bool or None
        True shows the stages and how far the long ones are: a tqdm bar
        when tqdm is installed and standard error is a terminal (or in a
        notebook), else lines on standard error. A callable is called as
        progress(stage, done, total) from the calling thread as the run
        goes: "projections", "hashing", "search" with its units of work done
        of `total` (the strips of each pass of every iteration), "error";
        for the exact field "exact", with the tiles of `a` done of `total`;
        within the search and the exact field about every 50 ms. An
        exception it raises stops the run and leaves match() as it is.

    full_size : bool
        Arrays of the image's size, (H, W, k) and (H, W, 2), for code that
        expects a flow of the image's size: position (r, c) keeps its
        matches and the pixels where no patch lies (the last patch - 1 rows
        and columns) hold no match (-1 in rows and cols, the largest uint64
        in ssd, 1e10 in offsets; valid False there), as positions without a
        match do.

    Returns
    -------
    MatchResult
        rows, cols, ssd (H', W', k), offsets (H', W', 2) (with full_size,
        (H, W, k) and (H, W, 2)), options, seconds.

    The defaults are those of ``patchfield match`` on the command line, and
    for the same options and seed the field is the tool's, bit for bit.
    Raises TypeError for images of other types and for options of the
    wrong type (a float is no integer, even 8.0), ValueError for shapes and
    options out of range. The GIL is released while the field is computed;
    Ctrl-C (SIGINT in the main thread) stops the run between its steps (the
    search within a strip, the exact field within a displacement column)
    and raises KeyboardInterrupt.
    """
    shown = _progress_steps(progress, "progress(stage, done, total)", "patchfield match")
    full_size = _flag(full_size, "full_size")
    a = _uint8_image(a, "a")
    same_image = b is None
    if not same_image:
        b = _uint8_image(b, "b")
        if a.ndim != b.ndim:
            raise ValueError(f"a has shape {a.shape} and b {b.shape}: both must be grey or both colour")
    options = _match_options(
        same_image, patch=patch, k=k, list_length=list_length, iterations=iterations, seed=seed,
        min_distance=min_distance, kernels=kernels, chroma_kernels=chroma_kernels, colour=colour,
        table_bits=table_bits, four_way_propagation=four_way_propagation, tile_scan=tile_scan,
        lean_scan=lean_scan, hash_offsets=hash_offsets,
        threads=threads, exact=exact, max_offset=max_offset, rotation_invariant=rotation_invariant,
    )
    for name, image in (("a", a), ("b", b)):
        if image is not None and min(image.shape[:2]) < patch:
            raise ValueError(f"{name} has shape {image.shape}, smaller than a patch of side {patch}")
    masks = {}
    for name, mask, image in (("mask_a", mask_a, a), ("mask_b", mask_b, a if b is None else b)):
        if mask is not None:
            masks[name] = _mask(mask, name, image)
    if init is not None:
        masks["initial_rows"], masks["initial_cols"] = _initial_field(init, a.shape, patch, b is None)
    if shown is not None:
        def progress(stage, done, total):
            shown(stage, done, total, "tiles" if stage == "exact" else "steps")
    try:
        result = _patchfield.match(a, b, options, progress=progress, full_size=full_size, **masks)
    finally:
        if shown is not None:
            shown.close()
    return MatchResult(
        result["rows"], result["cols"], result["ssd"],
        np.ascontiguousarray(result["offsets"]), result["options"], result["seconds"], (a, b),
    )


def _match_options(
    same_image, *, patch, k, list_length, iterations, seed, min_distance, kernels, chroma_kernels,
    colour, table_bits, four_way_propagation, tile_scan, lean_scan, hash_offsets, threads, exact, max_offset, rotation_invariant,
):
    """The options of match() that do not depend on the images, checked against the core's
    option table, as the core's MatchOptions."""
    options = _patchfield.MatchOptions()
    if isinstance(patch, (bool, np.bool_)) or not isinstance(patch, (int, np.integer)):
        raise TypeError(f"patch must be an integer, not {type(patch).__name__}")
    if patch not in _PATCH_SIDES:
        raise ValueError(f"patch is {patch!r}; the patch side must be 4, 8 or 16")
    options.patch = int(patch)
    options.k = _table_int(k, "k")
    options.list_length = _table_int(list_length, "list_length")
    options.iterations = _table_int(iterations, "iterations")
    options.kernels = _table_int(kernels, "kernels", high=patch * patch)
    options.chroma_kernels = _table_int(chroma_kernels, "chroma_kernels", high=patch * patch)
    options.table_bits = _table_int(table_bits, "table_bits")
    options.seed = _table_int(seed, "seed")
    if min_distance is not None:
        options.min_distance = _table_int(min_distance, "min_distance", low=None if same_image else 0)
    if not isinstance(colour, str) or colour not in _OPTIONS["colour"]["choices"]:
        raise ValueError(f"colour is {colour!r}; it must be 'luma' or 'rgb'")
    options.colour = colour
    if rotation_invariant is not None:
        four_way_propagation = _flag(rotation_invariant, "rotation_invariant")
    options.four_way_propagation = _flag(four_way_propagation, "four_way_propagation")
    options.tile_scan = _flag(tile_scan, "tile_scan")
    options.lean_scan = _flag(lean_scan, "lean_scan")
    options.same_image = same_image
    if hash_offsets is not None:
        options.hash_offsets = _hash_offsets(hash_offsets)
    options.threads = _table_int(threads, "threads")
    options.exact = _flag(exact, "exact")
    if max_offset is not None:
        options.max_offset = _table_int(max_offset, "max_offset")
    return options


def _table_int(value, key, *, low=None, high=None):
    """An integer option within the limits of the option table (None: match() decides)."""
    entry = _OPTIONS[key]
    low = entry["low"] if low is None else low
    high = entry["high"] if high is None else min(high, entry["high"])
    if value is None and entry["automatic"] is not None:
        return entry["automatic"]
    return _int_option(value, key, low, high)


def _initial_field(init, shape, patch, same_image):
    """The rows and columns of a warm start as (k, H', W') int32 arrays in Fortran order."""
    if hasattr(init, "rows"):
        rows, cols = init.rows, init.cols
    elif isinstance(init, (tuple, list)) and len(init) == 2:
        rows, cols = init
    else:
        raise TypeError(f"init must be a MatchResult or a (rows, cols) pair, not {type(init).__name__}")
    rows, cols = np.asarray(rows), np.asarray(cols)
    if rows.ndim == 2:
        rows, cols = rows[..., None], cols[..., None]
    # shape None: a batch's warm start, checked against each pair's image.
    positions = rows.shape[:2] if shape is None else (shape[0] - patch + 1, shape[1] - patch + 1)
    if shape is not None and rows.shape[:2] == tuple(shape[:2]) == cols.shape[:2]:  # a full_size field
        rows, cols = rows[: positions[0], : positions[1]], cols[: positions[0], : positions[1]]
    if rows.ndim != 3 or rows.shape != cols.shape or rows.shape[:2] != positions:
        raise ValueError(
            f"init has rows {rows.shape} and cols {cols.shape}; both must have a's patch positions, "
            f"{positions} or {positions + ('k',)}"
        )
    for name, values in (("rows", rows), ("cols", cols)):
        _int32_positions(values, f"init's {name}", "empty")
    return tuple(np.asfortranarray(np.transpose(v, (2, 0, 1)), np.int32) for v in (rows, cols))


def rebuild(a, b, result, *, k=1, sigma=0):
    """`a` rebuilt from the patches of `b` that `result` matches ("voting").

    Every matched patch of `b` is laid where its patch of `a` lies, and
    every pixel is the weighted mean of the pixels laid on it (rounded half
    up): the command-line tool's rebuilt.png. `k` votes of each position
    take part, the best first (1 to result's k). With sigma > 0 a vote of
    patch SSD d weighs exp(-d / (2 sigma^2 patch^2)) (sigma an RMS pixel
    error; it reads result.ssd), else every vote weighs the same. Slots
    without a match (row -1) cast no vote, and a pixel without a vote keeps
    the pixel of `a`.

    Parameters
    ----------
    a, b : ndarray of uint8, shape (H, W) or (H, W, 3)
        The images of the match; `b` None for a self-mode field.
    result : MatchResult, or any object with `rows`, `cols` (H', W', k)
        (or of a's size, as full_size gives) and `patch` (or
        options["patch"]); `ssd` of the same shape for sigma > 0
    k : int
    sigma : float

    Returns
    -------
    ndarray of uint8, the shape of `a` (with the channels of `b`).
    """
    a = _uint8_image(a, "a")
    b = a if b is None else _uint8_image(b, "b")
    patch = getattr(result, "patch", None)
    if patch is None:
        patch = getattr(result, "options", {}).get("patch")
    if not (hasattr(result, "rows") and hasattr(result, "cols") and patch is not None):
        raise TypeError(f"result must be a MatchResult or have rows, cols and patch, not {type(result).__name__}")
    patch = _int_option(patch, "result's patch", 1, min(a.shape[:2]))
    rows, cols = (np.asarray(v) for v in (result.rows, result.cols))
    given_ssd = getattr(result, "ssd", None)
    if rows.shape[:2] == a.shape[:2] == cols.shape[:2] and patch > 1:  # a full_size field
        positions = (a.shape[0] - patch + 1, a.shape[1] - patch + 1)
        rows, cols = rows[: positions[0], : positions[1]], cols[: positions[0], : positions[1]]
        if given_ssd is not None:
            given_ssd = np.asarray(given_ssd)[: positions[0], : positions[1]]
    if rows.ndim == 2:
        rows, cols = rows[..., None], cols[..., None]
    if rows.shape != cols.shape or rows.ndim != 3:
        raise ValueError(f"result.rows {rows.shape} and result.cols {cols.shape} must be alike, (H', W', k)")
    for name, values in (("result.rows", rows), ("result.cols", cols)):
        _int32_positions(values, name, "no match")
    k = _int_option(k, "k", 1, rows.shape[2])
    sigma = _real(sigma, "sigma")
    if not (sigma >= 0 and math.isfinite(sigma)):
        raise ValueError(f"sigma is {sigma}; it must be 0 (uniform weights) or a positive number")
    ssd = np.zeros((0, 0, 0), np.uint64)
    if sigma > 0:
        if given_ssd is None:
            raise ValueError("sigma > 0 weighs the votes by result.ssd, which result lacks")
        ssd = np.asarray(given_ssd)
        if ssd.ndim == 2:
            ssd = ssd[..., None]
        if ssd.shape != rows.shape:
            raise ValueError(f"result.ssd {ssd.shape} must have the shape of result.rows {rows.shape}")
        if not np.issubdtype(ssd.dtype, np.integer) or (ssd.size and ssd.min() < 0):
            raise TypeError("result.ssd must hold non-negative integers")
    out = _patchfield.rebuild(
        a, b, np.ascontiguousarray(rows, np.int32), np.ascontiguousarray(cols, np.int32),
        np.ascontiguousarray(ssd, np.uint64), int(patch), k, sigma,
    )
    out = np.ascontiguousarray(out)
    return out[:, :, 0] if b.ndim == 2 else out


def _pixels(value, name):
    """An array, or a PIL image as its array (other modes than grey and RGB as RGB)."""
    if hasattr(value, "convert") and hasattr(value, "mode") and not isinstance(value, np.ndarray):
        return np.asarray(value if value.mode in ("L", "RGB") else value.convert("RGB"))
    return np.asarray(value)


def _hole_mask(mask, name, image):
    """A mask of the image's shape, (H, W) or (H, W, C), as a pixel set where any channel is nonzero."""
    mask = _pixels(mask, name)
    if mask.ndim == 3 and mask.shape[:2] == image.shape[:2]:
        mask = (mask != 0).any(axis=2)
    return _mask(mask, name, image)


def inpaint(image, mask=None, *, global_mask=None, patch_size=8, seed=1, threads=None,
            progress=None, levels=None, iterations=None, k=4):
    """`image` with the hole of `mask` filled from the rest of it.

    Multi-scale search and vote (Wexler, Shechtman and Irani): from a coarse
    copy of the image up to the full size, the field of every patch touching
    the hole to the patches of the known region, then every hole pixel the
    weighted mean of the matched pixels laid on it. Every pixel outside the
    hole keeps its value, and the result depends on `seed`, not on `threads`.
    The keywords follow the widespread call inpaint(image, mask=None, *,
    global_mask=None, patch_size=15), so that it drops in.

    Parameters
    ----------
    image : ndarray of uint8, shape (H, W, 3) or (H, W), or a PIL image
    mask : array of shape (H, W) (or (H, W, C): any channel), or a PIL image, or None
        Nonzero pixels are the hole (any nonzero value, not only 255). None:
        the pixels of `image` that are pure white (255 in every channel).
    global_mask : array of shape (H, W) or PIL image, or None
        Nonzero pixels are never copied from.
    patch_size : int
        The patch side. The field has kernels for 4, 8 and 16; another side
        is replaced by the nearest of them (halfway: the larger one), with a
        warning: the widespread default 15 becomes 16. The default, 8, is
        the side the field does best (docs/inpaint.md).
    seed : int
        Seeds the field's hash offsets.
    threads : int or None
        None: OMP_NUM_THREADS when set, else the processors this process may use.
    progress : callable, bool or None
        True shows the levels and rounds as match's progress=True shows its
        stages. A callable is called as progress(level, levels, round,
        rounds) before every round (level 0 the coarsest); an exception it
        raises stops the run.
    levels, iterations : int or None
        Pyramid levels (1 to 12) and search-and-vote rounds of each level
        (1 to 100); None chooses. The full-size level then ends with 6
        rounds in which each patch's best match alone votes.
    k : int
        Matches of each patch that vote, 1 to 8 (default 4).

    Returns
    -------
    ndarray of uint8, the shape of `image` (a PIL image gives its array's shape).
    """
    image = _uint8_image(_pixels(image, "image"), "image")
    if mask is None:
        hole = np.asfortranarray(
            (image == 255) if image.ndim == 2 else (image == 255).all(axis=2), np.uint8
        )
    else:
        hole = _hole_mask(mask, "mask", image)
    exclusion = None if global_mask is None else _hole_mask(global_mask, "global_mask", image)
    shown = _progress_steps(progress, "progress(level, levels, round, rounds)", "patchfield inpaint")
    if shown is not None:
        def progress(level, levels, round, rounds):
            shown(f"level {level + 1} of {levels}", round, rounds, "rounds")
    try:
        out = _patchfield.inpaint(
            image, hole, exclusion,
            _int_option(patch_size, "patch_size", 1, 64),
            _int_option(levels, "levels", 1, 12, allow_none=True),
            _int_option(iterations, "iterations", 1, 100, allow_none=True),
            _int_option(k, "k", 1, 8),
            _table_int(seed, "seed"),
            _int_option(threads, "threads", 0, _MAX_THREADS, allow_none=True),
            progress,
            lambda text: warnings.warn(text, stacklevel=3),
        )
    finally:
        if shown is not None:
            shown.close()
    return np.ascontiguousarray(out)


def flow_to_color(offsets, scale=None):
    """The colour coding of a flow on the Middlebury wheel, as in the tool's
    offsets.png (without its key).

    Hue is the direction and saturation the square root of the length over
    `scale` (half saturation at a quarter of the scale), so that motions of
    a pixel or two show beside far longer ones; vectors longer than the
    scale are drawn darker, unknown ones (NaN, or beyond 1e9 like the .flo
    value 1e10) black.

    Parameters
    ----------
    offsets : array of shape (H, W, 2)
        u (columns) in [..., 0], v (rows) in [..., 1]; result.offsets.
    scale : float or None
        The length drawn at full saturation; None: the 90th percentile of the
        lengths, at least 1.

    Returns
    -------
    ndarray of uint8, shape (H, W, 3), RGB.
    """
    offsets = np.asarray(offsets)
    if offsets.ndim != 3 or offsets.shape[2] != 2:
        raise ValueError(f"offsets has shape {offsets.shape}; it must be (H, W, 2)")
    if not (np.issubdtype(offsets.dtype, np.floating) or np.issubdtype(offsets.dtype, np.integer)):
        raise TypeError(f"offsets has dtype {offsets.dtype}; it must hold real numbers")
    if scale is None:
        scale = 0.0
    elif not (isinstance(scale, (int, float, np.number)) and math.isfinite(scale) and scale > 0):
        raise ValueError(f"scale is {scale!r}; it must be a positive length or None")
    flow = np.asfortranarray(offsets, dtype=np.float32)
    return np.ascontiguousarray(_patchfield.flow_to_color(flow, float(scale)))


def _check_side_count(side, count):
    side = _int_option(side, "side", 1, 2048)
    if side & (side - 1):
        raise ValueError(f"side is {side}; it must be a power of two from 1 to 2048")
    count = _int_option(count, "count", 1, side * side)
    return side, count


def projections(image, side, count):
    """The projections of every patch of a grey image onto Walsh-Hadamard kernels.

    Parameters
    ----------
    image : ndarray of uint8, shape (H, W)
        A grey image (project a colour image's channels one by one).
    side : int
        Patch side, a power of two from 1 to 2048.
    count : int
        Kernels, 1 to side², in the order of kernel_order(side, count):
        by total sequency, zig-zag, (0, 0) first.

    Returns
    -------
    ndarray of int32, shape (H - side + 1, W - side + 1, count)
        [r, c, j] = sum over the patch at (r, c) of kernel j times the
        pixels, where kernel (u, v) is W_u(row) * W_v(column), W_s the Walsh
        function with s sign changes and W_s(0) = +1. Exact at every side.
    """
    image = _uint8_image(image, "image")
    if image.ndim != 2:
        raise ValueError(f"image has shape {image.shape}; project one channel at a time, image[..., c]")
    side, count = _check_side_count(side, count)
    if min(image.shape) < side:
        raise ValueError(f"image has shape {image.shape}, smaller than a patch of side {side}")
    return _patchfield.projections(image, side, count)


def kernel_order(side, count):
    """(count, 2) int32 array: the sequencies (u, v) of the kernels that
    projections(image, side, count) gives, in its order; u counts the sign
    changes down a column, v along a row."""
    side, count = _check_side_count(side, count)
    return _patchfield.kernel_order(side, count)


_METHODS = {"nearest": "nearest", "linear": "linear", "bilinear": "linear", "cubic": "cubic", "bicubic": "cubic"}
_SAMPLE_TYPES = (np.bool_, np.uint8, np.int16, np.uint16, np.float32, np.float64)
_OUTPUT_TYPES = (np.bool_, np.uint8, np.uint16, np.float32, np.float64)


def resample(image, x, y, method="linear", *, fill_value=None, dtype=np.float64, threads=None):
    """Samples `image` at the points (x, y), on all processors.

    Parameters
    ----------
    image : ndarray of bool, uint8, int16, uint16, float32 or float64
        Shape (H, W) or (H, W, ...): every plane is sampled at the same points.
    x, y : array_like of real numbers, broadcast together
        0-based column and row: (0, 0) is the centre of the top-left pixel.
    method : {"nearest", "linear", "cubic"}
        Nearest neighbour, bilinear or bicubic (Catmull-Rom); "bilinear" and
        "bicubic" are accepted too.
    fill_value : scalar or None
        The value of points outside the method's domain (and of NaN
        coordinates): nearest -0.5 <= x < W - 0.5, linear 0 <= x <= W - 1,
        cubic 1 <= x < W - 2, the same for y and H. None: NaN for float
        outputs, 0 (False) otherwise.
    dtype : bool, uint8, uint16, float32 or float64
        The output's type. Integer outputs of interpolated values saturate
        and round half up.
    threads : int or None
        Threads to use; None: one per processor. The result does not depend on it.

    Returns
    -------
    ndarray of `dtype`, shape broadcast(x, y).shape + image.shape[2:].
    """
    image = np.asarray(image)
    if image.dtype.type not in _SAMPLE_TYPES:
        raise TypeError(
            f"image has dtype {image.dtype}; resample takes bool, uint8, int16, uint16, float32 or float64"
        )
    if image.ndim < 2:
        raise ValueError(f"image has shape {image.shape}; it must have at least 2 dimensions (H, W, ...)")
    try:
        dtype = np.dtype(dtype)
    except TypeError:
        raise TypeError(f"dtype is {dtype!r}, not a NumPy type; the output is bool, uint8, uint16, float32 or float64") from None
    if dtype.type not in _OUTPUT_TYPES:
        raise TypeError(f"dtype is {dtype}; the output is bool, uint8, uint16, float32 or float64")
    if not isinstance(method, str) or method not in _METHODS:
        raise ValueError(f"method is {method!r}; it must be 'nearest', 'linear' or 'cubic'")
    x, y = np.broadcast_arrays(np.asarray(x), np.asarray(y))
    for name, v in (("x", x), ("y", y)):
        if not (np.issubdtype(v.dtype, np.floating) or np.issubdtype(v.dtype, np.integer)):
            raise TypeError(f"{name} has dtype {v.dtype}; coordinates are real numbers")
    if fill_value is None:
        fill_value = math.nan if np.issubdtype(dtype, np.floating) else 0
    fill_value = _real(fill_value, "fill_value")
    threads = _int_option(threads, "threads", 1, _MAX_THREADS, allow_none=True)
    planes = image.shape[2:]
    points = x.shape
    # The core takes 1-based coordinates and writes point after point, plane after plane.
    xs = np.ascontiguousarray(x, dtype=np.float64).reshape(-1) + 1.0
    ys = np.ascontiguousarray(y, dtype=np.float64).reshape(-1) + 1.0
    # Point i of plane p at i + count * p: a Fortran-order (count, *planes) array.
    out = np.empty((xs.size,) + planes, dtype=dtype, order="F")
    _patchfield.resample(np.asfortranarray(image), xs, ys, _METHODS[method], fill_value, out, threads)
    out = out.reshape(points + planes)
    return np.ascontiguousarray(out)
