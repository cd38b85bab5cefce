"""patchfield.match against the command-line tool (the same field bit for
bit), the pixels (the SSD of every match), and bad input."""

import threading
import warnings
from pathlib import Path

import numpy as np
import pytest

import patchfield
from conftest import write_pnm

imageio = pytest.importorskip("imageio")


def field_ssd(a, b, result):
    """The SSD of every slot, summed directly over its patch pixels."""
    p = result.patch
    h, w, k = result.rows.shape
    a = a.astype(np.int64).reshape(a.shape[:2] + (-1,))
    b = b.astype(np.int64).reshape(b.shape[:2] + (-1,))
    out = np.empty((h, w, k), np.uint64)
    for r in range(h):
        for c in range(w):
            for s in range(k):
                br, bc = result.rows[r, c, s], result.cols[r, c, s]
                out[r, c, s] = ((a[r : r + p, c : c + p] - b[br : br + p, bc : bc + p]) ** 2).sum()
    return out


@pytest.mark.parametrize(
    "case, options, flags",
    [
        ("grey", {}, []),
        ("grey", {"patch": 4, "k": 3, "seed": 7, "iterations": 3}, ["-p", 4, "-k", 3, "--seed", 7, "-i", 3]),
        ("colour", {"patch": 16, "k": 2}, ["-p", 16, "-k", 2]),
        ("colour", {"colour": "rgb", "kernels": 16, "table_bits": 9}, ["--colour", "rgb", "--kernels", 16, "--table-bits", 9]),
        ("self", {"min_distance": 8, "four_way_propagation": True}, ["--self", "--min-distance", 8, "--four-way"]),
        ("self", {"rotation_invariant": True}, ["--self", "--rotation"]),
    ],
)
def test_the_field_is_the_tools(tmp_path, tool, castel, klimt, case, options, flags):
    if case == "colour":
        a, b = klimt, klimt[::-1, ::-1]
    else:
        a, b = castel
    write_pnm(tmp_path / "a.pnm", a)
    write_pnm(tmp_path / "b.pnm", b)
    same = case == "self"
    tool("match", tmp_path / "a.pnm", *([] if same else [tmp_path / "b.pnm"]), *flags, "-o", tmp_path / "out")
    result = patchfield.match(a, None if same else b, **options)
    out = tmp_path / "out"
    k = result.rows.shape[2]
    for name in ("rows", "cols", "ssd"):
        expected = np.load(out / f"{name}.npy")
        np.testing.assert_array_equal(getattr(result, name), expected.reshape(expected.shape[:2] + (k,)))
    flo = np.fromfile(out / "offsets.flo", np.float32)[3:].reshape(result.offsets.shape)
    np.testing.assert_array_equal(result.offsets, flo)
    target = a if same else b
    np.testing.assert_array_equal(patchfield.rebuild(a, None if same else b, result), imageio.imread(out / "rebuilt.png"))
    # The tool draws its key (a wheel of at most 69 x 69 pixels and its scale)
    # into the bottom-right corner; above it the pictures agree.
    key = 72
    np.testing.assert_array_equal(patchfield.flow_to_color(result.offsets)[:-key], imageio.imread(out / "offsets.png")[:-key])
    np.testing.assert_array_equal(result.ssd, field_ssd(a, target, result))


def test_full_size_arrays_hold_the_field_at_every_pixel_as_the_tool_writes_them(tmp_path, tool, castel):
    a, b = castel
    plain = patchfield.match(a, b, k=2)
    full = patchfield.match(a, b, k=2, full_size=True)
    h, w = plain.valid.shape
    assert full.rows.shape == a.shape + (2,) and full.offsets.shape == a.shape + (2,)
    for name in ("rows", "cols", "ssd", "offsets", "valid"):
        np.testing.assert_array_equal(getattr(full, name)[:h, :w], getattr(plain, name))
    border = np.ones(a.shape, bool)
    border[:h, :w] = False  # the last patch - 1 rows and columns: no patch lies there
    assert (full.rows[border] == -1).all() and (full.cols[border] == -1).all()
    assert (full.ssd[border] == np.iinfo(np.uint64).max).all() and (full.offsets[border] == 1e10).all()
    assert not full.valid[border].any()
    assert repr(full).split("mean SSD")[1].split(",")[0] == repr(plain).split("mean SSD")[1].split(",")[0]
    # A full-size field serves where a field of the positions does.
    np.testing.assert_array_equal(patchfield.rebuild(a, b, full, k=2, sigma=3), patchfield.rebuild(a, b, plain, k=2, sigma=3))
    np.testing.assert_array_equal(patchfield.match(a, b, init=full).rows, patchfield.match(a, b, init=plain).rows)
    full.seconds = plain.seconds  # the page shows them
    assert full._repr_html_() == plain._repr_html_()

    write_pnm(tmp_path / "a.pnm", a)
    write_pnm(tmp_path / "b.pnm", b)
    for folder, flags in (("plain", []), ("full", ["--full-size"])):
        tool("match", tmp_path / "a.pnm", tmp_path / "b.pnm", "-k", 2, *flags, "-o", tmp_path / folder)
    for name in ("rows", "cols", "ssd"):
        np.testing.assert_array_equal(np.load(tmp_path / "full" / f"{name}.npy"), getattr(full, name))
    flo = np.fromfile(tmp_path / "full/offsets.flo", np.float32)
    assert tuple(flo[1:3].view(np.int32)) == (a.shape[1], a.shape[0])
    np.testing.assert_array_equal(flo[3:].reshape(full.offsets.shape), full.offsets)
    # The pictures and the summary are those of the patch positions.
    for picture in ("offsets.png", "coords.png", "rebuilt.png", "error.png"):
        assert (tmp_path / "full" / picture).read_bytes() == (tmp_path / "plain" / picture).read_bytes(), picture
    untimed = [[line for line in (tmp_path / f / "summary.txt").read_text().splitlines() if not line.startswith("time:")]
               for f in ("plain", "full")]
    assert untimed[0] == untimed[1]


def test_what_the_result_holds(castel):
    a, b = castel
    result = patchfield.match(a, b, k=2)
    h, w = a.shape[0] - 7, a.shape[1] - 7
    assert result.rows.shape == result.cols.shape == result.ssd.shape == (h, w, 2)
    assert (result.rows.dtype, result.cols.dtype, result.ssd.dtype) == (np.int32, np.int32, np.uint64)
    assert result.offsets.shape == (h, w, 2) and result.offsets.dtype == np.float32
    r, c = np.mgrid[:h, :w]
    np.testing.assert_array_equal(result.offsets[..., 0], result.cols[..., 0] - c)
    np.testing.assert_array_equal(result.offsets[..., 1], result.rows[..., 0] - r)
    assert (result.ssd[..., 0] <= result.ssd[..., 1]).all()
    assert result.rows.max() <= b.shape[0] - 8 and result.cols.max() <= b.shape[1] - 8
    assert result.options["iterations"] == 1 and result.options["list_length"] == 4
    assert set(result.seconds) == {"projection", "hashing", "search", "error", "total"}
    # Neither the thread count nor the hash offsets given back change the field.
    for threads in (1, 3):
        np.testing.assert_array_equal(patchfield.match(a, b, k=2, threads=threads).rows, result.rows)
    again = patchfield.match(a, b, k=2, seed=99, hash_offsets=result.options["hash_offsets"])
    np.testing.assert_array_equal(again.rows, result.rows)


def test_any_memory_layout_gives_the_same_field_and_leaves_the_input_alone(klimt):
    a = np.ascontiguousarray(klimt[:64, :80])
    b = np.ascontiguousarray(klimt[20:84, 30:110])
    expected = patchfield.match(a, b, patch=4)
    big = np.zeros((200, 300, 3), np.uint8)
    big[::2, ::3][:64, :80] = a
    layouts = {
        "fortran": (np.asfortranarray(a), np.asfortranarray(b)),
        "strided": (big[::2, ::3][:64, :80], b),
        "negative strides": (a[::-1, ::-1].copy()[::-1, ::-1], b[:, ::-1, ::-1].copy()[:, ::-1, ::-1]),
        "planes first in memory": (np.moveaxis(np.moveaxis(a, 2, 0).copy(), 0, 2), b),
    }
    assert layouts["negative strides"][0].strides[0] < 0
    for name, (x, y) in layouts.items():
        before = (x.copy(), y.copy())
        result = patchfield.match(x, y, patch=4)
        np.testing.assert_array_equal(result.rows, expected.rows, err_msg=name)
        np.testing.assert_array_equal(result.cols, expected.cols, err_msg=name)
        np.testing.assert_array_equal(x, before[0])
        np.testing.assert_array_equal(y, before[1])


def test_the_gil_is_released_while_matching(castel):
    a = np.tile(castel[0], (3, 3))
    done = []
    worker = threading.Thread(target=lambda: done.append(patchfield.match(a, a, iterations=4)))
    worker.start()
    spins = 0
    while worker.is_alive():
        spins += 1
    worker.join()
    assert done and spins > 100_000


def test_bad_input_names_the_argument_and_writes_nothing(castel):
    a, b = castel
    grey = a.copy()
    colour = np.stack([a] * 3, axis=2)
    cases = [
        ((a.astype(np.int64), b), {}, TypeError, "a has dtype int64; patchfield takes uint8, uint16"),
        ((a, b * 1.0), {}, ValueError, "b holds .* values that are NaN or outside"),
        ((np.dstack([colour, a]), None), {}, ValueError, r"4 channels.*Alpha is not used.*\[\.\.\., :3\]"),
        ((a[..., None].repeat(2, 2), None), {}, ValueError, r"shape \(120, 160, 2\)"),
        ((a[0], None), {}, ValueError, r"shape \(160,\)"),
        ((colour, b), {}, ValueError, "both must be grey or both colour"),
        ((a[:5], b), {}, ValueError, "smaller than a patch of side 8"),
        ((a, b), {"patch": 5}, ValueError, "patch is 5"),
        ((a, b), {"patch": True}, TypeError, "patch must be an integer, not bool"),
        ((a, b), {"k": 0}, ValueError, "k is 0"),
        ((a, b), {"k": 65}, ValueError, "k is 65"),
        ((a, b), {"k": 2.0}, TypeError, "k must be an integer"),
        ((a, b), {"list_length": 2, "k": 3}, ValueError, "list length"),
        ((a, b), {"colour": "hsv"}, ValueError, "colour is 'hsv'"),
        ((a, b), {"patch": 16, "four_way_propagation": True}, ValueError, "four-way propagation"),
        ((a, None), {"min_distance": 0}, ValueError, "min_distance is 0"),
        ((a, b), {"threads": -1}, ValueError, "threads is -1"),
    ]
    for (x, y), options, error, message in cases:
        with pytest.raises(error, match=message):
            patchfield.match(x, y, **options)
    np.testing.assert_array_equal(a, grey)


def write_pgm16(path, image):
    height, width = image.shape
    Path(path).write_bytes(b"P5\n%d %d\n65535\n" % (width, height) + image.astype(">u2").tobytes())


def test_every_pixel_type_gives_the_tools_field(tmp_path, tool, castel):
    """16-bit, float and bool images match as the tool matches the files it reads:
    16-bit PGMs rounded to 8 bits by the tool's reader, the 8-bit image that a
    float image in [0, 1] or a bool image stands for."""
    a8, b8 = castel
    rng = np.random.default_rng(3)
    # 16-bit samples off the 8-bit values by up to half a step either way: rounding decides.
    a16, b16 = (np.clip(x * 257 + rng.integers(-128, 129, x.shape), 0, 65535).astype(np.uint16) for x in castel)
    write_pgm16(tmp_path / "a16.pgm", a16)
    write_pgm16(tmp_path / "b16.pgm", b16)
    a_bool, b_bool = (x > 110 for x in castel)
    cases = [
        ("8-bit", (a8, b8), (a8, b8)),
        ("16-bit", (a16, b16), None),
        ("float64", (a8 / 255.0, b8 / 255.0), (a8, b8)),
        ("float32", ((a8 / 255.0).astype(np.float32), (b8 / 255.0).astype(np.float32)), (a8, b8)),
        ("bool", (a_bool, b_bool), tuple(np.where(x, 255, 0).astype(np.uint8) for x in (a_bool, b_bool))),
    ]
    for name, (a, b), files in cases:
        out = tmp_path / name
        if files is None:
            inputs = (tmp_path / "a16.pgm", tmp_path / "b16.pgm")
        else:
            inputs = (tmp_path / f"a-{name}.pgm", tmp_path / f"b-{name}.pgm")
            for path, image in zip(inputs, files):
                write_pnm(path, image)
        tool("match", *inputs, "-o", out)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = patchfield.match(a, b)
        notices = [str(w.message) for w in caught]
        assert notices == (["a has 16-bit samples; they are rounded to 8 bits",
                            "b has 16-bit samples; they are rounded to 8 bits"] if name == "16-bit" else []), name
        for part in ("rows", "cols", "ssd"):
            np.testing.assert_array_equal(getattr(result, part)[..., 0], np.load(out / f"{part}.npy").reshape(result.rows.shape[:2]), err_msg=name)
    # The 16-bit rule itself: v / 257 rounded half up, on every value.
    every = np.arange(65536, dtype=np.uint16)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        converted = patchfield._eight_bit_pixels(every, "v")
    np.testing.assert_array_equal(converted, (every.astype(np.int64) * 2 + 257) // 514)


def test_the_tools_warm_start_is_pythons(tmp_path, tool, castel):
    # The tool's --init reads what NumPy saves (int64, Fortran order) as it
    # reads its own int32 files, and starts where Python's init= starts.
    a, b = castel
    write_pnm(tmp_path / "a.pnm", a)
    write_pnm(tmp_path / "b.pnm", b)
    first = patchfield.match(a, b, k=2, iterations=1, seed=7)
    (tmp_path / "init").mkdir()
    for name in ("rows", "cols"):
        np.save(tmp_path / "init" / f"{name}.npy", np.asfortranarray(getattr(first, name), np.int64))
    tool("match", tmp_path / "a.pnm", tmp_path / "b.pnm", "-i", "1", "--init", tmp_path / "init", "-o", tmp_path / "out")
    warm = patchfield.match(a, b, iterations=1, init=first)
    np.testing.assert_array_equal(np.load(tmp_path / "out" / "rows.npy"), warm.rows[..., 0])
    np.testing.assert_array_equal(np.load(tmp_path / "out" / "ssd.npy"), warm.ssd[..., 0])


def test_statistics_leave_out_the_positions_without_a_match(tmp_path, tool, castel):
    """repr and summary.txt average the matches there are, not the no-match
    value (the largest uint64) of the positions that mask_a leaves out."""
    a, b = castel
    mask = np.zeros(a.shape, np.uint8)
    mask[:, : a.shape[1] // 3] = 255
    for name, image in (("a", a), ("b", b), ("mask", mask)):
        write_pnm(tmp_path / f"{name}.pgm", image)
    tool("match", tmp_path / "a.pgm", tmp_path / "b.pgm", "--mask-a", tmp_path / "mask.pgm", "-o", tmp_path / "out")
    result = patchfield.match(a, b, mask_a=mask)
    h, w, _ = result.rows.shape
    np.testing.assert_array_equal(result.valid, mask[:h, :w] != 0)
    direct = []
    for r, c in zip(*np.nonzero(mask[:h, :w])):
        br, bc = result.rows[r, c, 0], result.cols[r, c, 0]
        patch_a = a[r : r + 8, c : c + 8].astype(np.int64)
        direct.append(((patch_a - b[br : br + 8, bc : bc + 8]) ** 2).sum())
    direct = np.sort(direct)
    matched = len(direct)
    assert f"{h} x {w} positions (rows x columns), {matched} with a match," in repr(result)
    assert f"mean SSD {direct.mean():.1f}," in repr(result)
    summary = (tmp_path / "out/summary.txt").read_text()
    assert (
        f"patch SSD: mean {direct.mean():.1f}, median {direct[matched // 2]:.1f} "
        f"({h * w - matched} slots without a match left out)"
    ) in summary


def test_the_offsets_picture_shows_the_typical_motion_of_a_real_pair():
    """castel 0 -> 5: most offsets are a pixel or two and a few patches match
    far away; a patch moved by the median offset is drawn at a quarter of
    full saturation or more, not white."""
    from conftest import IMAGES, read_pnm

    folder = IMAGES / "mbt-depth/castel/castel"
    result = patchfield.match(read_pnm(folder / "image_0000.pgm"), read_pnm(folder / "image_0005.pgm"))
    lengths = np.hypot(result.offsets[..., 0], result.offsets[..., 1])
    median = np.median(lengths)
    assert median >= 1
    picture = patchfield.flow_to_color(result.offsets).astype(np.float64)
    at_median = picture[lengths == median]
    saturation = (at_median.max(1) - at_median.min(1)) / at_median.max(1)  # HSV's
    assert saturation.min() >= 0.25
