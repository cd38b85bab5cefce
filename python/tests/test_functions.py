"""rebuild, flow_to_color, projections and resample against direct formulas."""

import math
from types import SimpleNamespace

import numpy as np
import pytest

import patchfield

rng = np.random.default_rng(2024)


def random_field(h, w, k, patch, b_shape):
    rows = rng.integers(0, b_shape[0] - patch + 1, (h, w, k), dtype=np.int32)
    cols = rng.integers(0, b_shape[1] - patch + 1, (h, w, k), dtype=np.int32)
    return SimpleNamespace(rows=rows, cols=cols, patch=patch)


@pytest.mark.parametrize("patch, channels, k, votes", [(1, 1, 1, 1), (3, 3, 1, 1), (4, 1, 3, 2), (2, 3, 2, 2)])
def test_rebuild_is_the_rounded_mean_of_the_votes(patch, channels, k, votes):
    shape_a, shape_b = (9, 11), (8, 13)
    extra = (channels,) if channels == 3 else ()
    a = np.zeros(shape_a + extra, np.uint8)
    b = rng.integers(0, 256, shape_b + extra, dtype=np.uint8)
    field = random_field(shape_a[0] - patch + 1, shape_a[1] - patch + 1, k, patch, shape_b)
    total = np.zeros(shape_a + extra, np.int64)
    count = np.zeros(shape_a, np.int64)
    h, w = field.rows.shape[:2]
    for r in range(h):
        for c in range(w):
            for s in range(votes):
                br, bc = field.rows[r, c, s], field.cols[r, c, s]
                total[r : r + patch, c : c + patch] += b[br : br + patch, bc : bc + patch]
                count[r : r + patch, c : c + patch] += 1
    count = count.reshape(count.shape + (1,) * len(extra))
    expected = (total + count // 2) // count
    np.testing.assert_array_equal(patchfield.rebuild(a, b, field, k=votes), expected)


@pytest.mark.parametrize("patch, channels, k, sigma", [(3, 1, 2, 5.0), (4, 3, 3, 20.0)])
def test_weighted_rebuild_is_the_weighted_mean_of_the_votes(patch, channels, k, sigma):
    shape_a, shape_b = (9, 11), (8, 13)
    extra = (channels,) if channels == 3 else ()
    a = np.zeros(shape_a + extra, np.uint8)
    b = rng.integers(0, 256, shape_b + extra, dtype=np.uint8)
    field = random_field(shape_a[0] - patch + 1, shape_a[1] - patch + 1, k, patch, shape_b)
    field.ssd = rng.integers(0, 3000, field.rows.shape, dtype=np.uint64)
    field.rows[0, 0, :] = field.cols[0, 0, :] = -1  # no match: no vote, and pixel (0, 0) keeps a's
    total = np.zeros(shape_a + extra)
    weight = np.zeros(shape_a + (1,) * len(extra))
    h, w = field.rows.shape[:2]
    for r in range(h):
        for c in range(w):
            for s in range(k):
                br, bc = field.rows[r, c, s], field.cols[r, c, s]
                if br < 0:
                    continue
                v = math.exp(-float(field.ssd[r, c, s]) / (2 * sigma**2 * patch**2))
                total[r : r + patch, c : c + patch] += v * b[br : br + patch, bc : bc + patch]
                weight[r : r + patch, c : c + patch] += v
    out = patchfield.rebuild(a, b, field, k=k, sigma=sigma).astype(float)
    voted = weight[..., 0] > 0 if extra else weight > 0
    assert not voted[0, 0]
    np.testing.assert_array_equal(out[~voted], 0)
    assert np.abs(out[voted] - (total / np.where(weight > 0, weight, 1))[voted]).max() <= 0.5 + 1e-9
    with pytest.raises(ValueError, match="sigma is -1.0"):
        patchfield.rebuild(a, b, field, k=k, sigma=-1)


def test_rebuild_from_the_identity_field_gives_a_and_refuses_what_does_not_fit():
    a = rng.integers(0, 256, (20, 30, 3), dtype=np.uint8)
    r, c = np.mgrid[:13, :23]
    identity = SimpleNamespace(rows=r[..., None].astype(np.int32), cols=c[..., None].astype(np.int32), patch=8)
    np.testing.assert_array_equal(patchfield.rebuild(a, None, identity), a)
    with pytest.raises(ValueError, match="a: 19 x 30 pixels"):
        patchfield.rebuild(a[1:], a, identity)
    with pytest.raises(ValueError, match="k is 2"):
        patchfield.rebuild(a, a, identity, k=2)
    outside = SimpleNamespace(rows=identity.rows + 1, cols=identity.cols, patch=8)
    with pytest.raises(ValueError, match="not a patch position of b"):
        patchfield.rebuild(a, a, outside)


def test_exact_field_with_masks_and_window_is_the_naive_search():
    patch, window = 4, 3
    a = (rng.integers(0, 4, (16, 18)) * 60).astype(np.uint8)
    b = (rng.integers(0, 4, (17, 15)) * 60).astype(np.uint8)
    mask_a = rng.random(a.shape) < 0.7
    mask_b = rng.random(b.shape) < 0.97
    result = patchfield.match(a, b, patch=patch, exact=True, mask_a=mask_a, mask_b=mask_b, max_offset=window)
    h, w = a.shape[0] - patch + 1, a.shape[1] - patch + 1
    hb, wb = b.shape[0] - patch + 1, b.shape[1] - patch + 1
    for r in range(h):
        for c in range(w):
            if not mask_a[r, c]:
                assert (result.rows[r, c, 0], result.cols[r, c, 0]) == (-1, -1)
                assert result.ssd[r, c, 0] == np.iinfo(np.uint64).max and result.offsets[r, c, 0] == 1e10
                continue
            best = None
            cr, cc = r * (hb - 1) // (h - 1), c * (wb - 1) // (w - 1)
            for bc in range(max(0, cc - window), min(wb, cc + window + 1)):
                for br in range(max(0, cr - window), min(hb, cr + window + 1)):
                    if not mask_b[br : br + patch, bc : bc + patch].all():
                        continue
                    d = a[r : r + patch, c : c + patch].astype(int) - b[br : br + patch, bc : bc + patch]
                    best = min(best or (np.inf,), (int((d * d).sum()), bc, br))
            expected = (-1, -1) if best is None else (best[2], best[1])
            assert (result.rows[r, c, 0], result.cols[r, c, 0]) == expected, (r, c)
    # The hashed search honours the same limits: every match it reports is allowed.
    hashed = patchfield.match(a, b, patch=patch, k=2, mask_a=mask_a, mask_b=mask_b, max_offset=window)
    for r in range(h):
        for c in range(w):
            cr, cc = r * (hb - 1) // (h - 1), c * (wb - 1) // (w - 1)
            for br, bc in zip(hashed.rows[r, c], hashed.cols[r, c]):
                if not mask_a[r, c] or br < 0:  # not computed, or no allowed match found
                    assert (br, bc) == (-1, -1) and (mask_a[r, c] or hashed.ssd[r, c, 0] == np.iinfo(np.uint64).max)
                    continue
                assert abs(br - cr) <= window and abs(bc - cc) <= window
                assert mask_b[br : br + patch, bc : bc + patch].all()
    with pytest.raises(ValueError, match="mask_b has shape"):
        patchfield.match(a, b, patch=patch, exact=True, mask_b=mask_a)


def test_warm_start_from_an_earlier_result_or_arrays():
    # With all 16 kernels of side 4 the search's distance is 16 times the
    # patch SSD (pixels of 8 levels keep every projection exact in the
    # tiled search's 8-bit ones): started from the exact field, a run keeps it.
    a = rng.integers(0, 8, (30, 34), dtype=np.uint8)
    b = rng.integers(0, 8, (28, 36), dtype=np.uint8)
    exact = patchfield.match(a, b, patch=4, k=2, exact=True)
    warm = patchfield.match(a, b, patch=4, k=2, kernels=16, iterations=1, init=exact)
    np.testing.assert_array_equal(warm.ssd, exact.ssd)
    # Arrays of one slot, some empty or outside b's patches, are taken too.
    rows, cols = exact.rows[..., 0].copy(), exact.cols[..., 0].copy()
    rows[::3, ::2], cols[1::4] = -1, b.shape[1] - 2
    again = patchfield.match(a, b, patch=4, kernels=16, iterations=1, init=(rows, cols))
    kept = (rows >= 0) & (cols <= b.shape[1] - 4)
    np.testing.assert_array_equal(again.ssd[kept, 0], exact.ssd[kept, 0])
    with pytest.raises(ValueError, match="patch positions"):
        patchfield.match(a, b, patch=4, init=(rows[1:], cols[1:]))
    with pytest.raises(ValueError, match="holds row 28"):
        patchfield.match(a, b, patch=4, init=(np.full_like(rows, 28), cols))


def test_flow_to_color_scales_and_marks_unknown_flow():
    flow = rng.normal(0, 5, (6, 7, 2)).astype(np.float32)
    flow[0, 0] = 0
    flow[1, 1] = (1e10, 1e10)
    flow[2, 2] = (math.nan, 0)
    picture = patchfield.flow_to_color(flow, scale=4)
    assert picture.shape == (6, 7, 3) and picture.dtype == np.uint8
    assert (picture[0, 0] == 255).all()
    assert (picture[1, 1] == 0).all() and (picture[2, 2] == 0).all()
    # Lengths relative to the scale: doubling both changes nothing.
    np.testing.assert_array_equal(patchfield.flow_to_color(flow * 2, scale=8), picture)
    # No scale: the 90th percentile of the known lengths, at least 1.
    known = np.abs(flow).max(2) < 1e9
    lengths = np.sort(np.hypot(*np.moveaxis(flow.astype(np.float64), 2, 0))[known])
    automatic = max(lengths[len(lengths) * 9 // 10], 1.0)
    np.testing.assert_array_equal(patchfield.flow_to_color(flow), patchfield.flow_to_color(flow, automatic))
    with pytest.raises(ValueError, match="scale is -1"):
        patchfield.flow_to_color(flow, -1)
    with pytest.raises(ValueError, match=r"shape \(6, 7\)"):
        patchfield.flow_to_color(flow[..., 0])


def walsh(n):
    """Rows: the Walsh functions of length n, row s with s sign changes."""
    h = np.ones((1, 1), np.int64)
    while h.shape[0] < n:
        h = np.block([[h, h], [h, -h]])
    changes = (np.diff(h, axis=1) != 0).sum(1)
    return h[np.argsort(changes)]


@pytest.mark.parametrize("side, count", [(1, 1), (2, 4), (4, 16), (8, 64), (16, 30), (32, 12)])
def test_projections_are_the_correlations_with_the_kernels(side, count):
    image = rng.integers(0, 256, (40, 45), dtype=np.uint8)
    image[:side, :side] = 255  # the largest magnitude, beyond 16 bits from side 16 on
    order = patchfield.kernel_order(side, count)
    w = walsh(side)
    patches = np.lib.stride_tricks.sliding_window_view(image.astype(np.int64), (side, side))
    kernels = np.stack([np.outer(w[u], w[v]) for u, v in order])
    expected = np.einsum("hwij,kij->hwk", patches, kernels)
    got = patchfield.projections(image, side, count)
    assert got.shape == (41 - side, 46 - side, count) and got.dtype == np.int32
    np.testing.assert_array_equal(got, expected)
    # By total sequency, (0, 0) first: the zig-zag of the documentation.
    assert (np.diff(order.sum(1)) >= 0).all()
    assert [tuple(x) for x in order[:4]] == [(0, 0), (0, 1), (1, 0), (2, 0)][: min(count, 4)] or side < 4


def test_projections_refuse_sides_counts_and_colour():
    image = np.zeros((10, 10), np.uint8)
    for args, message in [((image, 3, 1), "power of two"), ((image, 4, 17), "count is 17"),
                          ((image, 16, 1), "smaller than a patch"), ((np.zeros((10, 10, 3), np.uint8), 4, 1), "one channel")]:
        with pytest.raises(ValueError, match=message):
            patchfield.projections(*args)


def bilinear(image, x, y):
    x0, y0 = np.floor(x).astype(int), np.floor(y).astype(int)
    fx, fy = x - x0, y - y0
    x1, y1 = np.minimum(x0 + 1, image.shape[1] - 1), np.minimum(y0 + 1, image.shape[0] - 1)
    f = image.astype(np.float64)
    top = f[y0, x0] * (1 - fx) + f[y0, x1] * fx
    bottom = f[y1, x0] * (1 - fx) + f[y1, x1] * fx
    return top * (1 - fy) + bottom * fy


def catmull_rom(t):
    t = np.abs(t)
    return np.where(t < 1, 1.5 * t**3 - 2.5 * t**2 + 1, np.where(t < 2, -0.5 * t**3 + 2.5 * t**2 - 4 * t + 2, 0))


def bicubic(image, x, y):
    x0, y0 = np.floor(x).astype(int), np.floor(y).astype(int)
    out = np.zeros(x.shape)
    for i in range(-1, 3):
        for j in range(-1, 3):
            out += image[y0 + i, x0 + j] * catmull_rom(y - (y0 + i)) * catmull_rom(x - (x0 + j))
    return out


def test_resample_against_the_formulas_with_0_based_coordinates():
    image = rng.integers(0, 256, (30, 40), dtype=np.uint8)
    x = rng.uniform(1, 36.9, (7, 50))
    y = rng.uniform(1, 26.9, (7, 50))
    np.testing.assert_allclose(patchfield.resample(image, x, y), bilinear(image, x, y), rtol=0, atol=1e-9)
    np.testing.assert_allclose(patchfield.resample(image, x, y, "cubic"), bicubic(image, x, y), rtol=0, atol=1e-9)
    np.testing.assert_array_equal(patchfield.resample(image, x, y, "nearest"), image[np.floor(y + 0.5).astype(int), np.floor(x + 0.5).astype(int)])
    # Pixel centres are integers from 0; outside the domain is the fill value.
    c, r = np.meshgrid(np.arange(40), np.arange(30))
    for method in ("nearest", "linear", "bicubic"):
        np.testing.assert_array_equal(patchfield.resample(image, c[1:-2, 1:-2], r[1:-2, 1:-2], method), image[1:-2, 1:-2])
    edges = patchfield.resample(image, [-0.5001, 0, 39, 39.0001, 0.5], [0, 0, 29, 0, math.nan], "linear")
    np.testing.assert_array_equal(np.isnan(edges), [True, False, False, True, True])
    assert patchfield.resample(image, [-0.6], [0], "nearest", fill_value=7, dtype=np.uint8)[0] == 7


def test_resample_planes_types_and_bad_input():
    image = rng.uniform(0, 300, (12, 14, 3, 2))
    x, y = rng.uniform(0, 13, (4, 5)), rng.uniform(0, 11, 5)  # broadcast together
    out = patchfield.resample(image, x, y, dtype=np.uint8)
    assert out.shape == (4, 5, 3, 2) and out.dtype == np.uint8
    for p in range(3):
        for q in range(2):
            expected = np.clip(np.floor(bilinear(image[..., p, q], *np.broadcast_arrays(x, y)) + 0.5), 0, 255)
            np.testing.assert_array_equal(out[..., p, q], expected)
    before = image.copy()
    np.testing.assert_array_equal(patchfield.resample(image, x, y, threads=1), patchfield.resample(image, x, y))
    np.testing.assert_array_equal(image, before)
    for args, options, error, message in [
        ((image.astype(np.int64), x, y), {}, TypeError, "int64"),
        ((image, x, y), {"dtype": np.int16}, TypeError, "dtype is int16"),
        ((image, x, y, "spline"), {}, ValueError, "method is 'spline'"),
        ((image[0, 0, 0], x, y), {}, ValueError, "at least 2 dimensions"),
        ((image, x[:, :2], y), {}, ValueError, "broadcast"),
    ]:
        with pytest.raises(error, match=message):
            patchfield.resample(*args, **options)
