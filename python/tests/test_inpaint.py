"""patchfield.inpaint: the keywords of the widespread call, its mask
conventions, PIL images, and the pixels it keeps."""

import inspect
import warnings

import numpy as np
import pytest

import patchfield
from conftest import IMAGES, read_pnm


def _klimt_crop():
    path = IMAGES / "Klimt/Klimt.ppm"
    if not path.is_file():
        pytest.skip("visp-images-data is not installed")
    return read_pnm(path)[150:230, 150:240].copy()


def test_the_keywords_of_the_widespread_call():
    parameters = inspect.signature(patchfield.inpaint).parameters
    assert list(parameters)[:2] == ["image", "mask"]
    assert parameters["mask"].default is None
    for name in ("global_mask", "patch_size", "seed", "threads", "progress"):
        assert parameters[name].kind is inspect.Parameter.KEYWORD_ONLY, name
    assert parameters["global_mask"].default is None
    assert parameters["patch_size"].default == 8


def test_fills_the_hole_and_keeps_the_rest():
    image = _klimt_crop()
    mask = np.zeros(image.shape[:2], np.uint8)
    mask[30:50, 40:60] = 1  # any nonzero value is the hole
    out = patchfield.inpaint(image, mask, threads=2)
    assert out.shape == image.shape and out.dtype == np.uint8
    hole = mask != 0
    assert np.array_equal(out[~hole], image[~hole])
    assert (out[hole] != image[hole]).any()
    assert np.array_equal(patchfield.inpaint(image, mask * 255, threads=1), out)
    # mask=None: the pure-white pixels are the hole.
    white = image.copy()
    white[hole] = 255
    assert np.array_equal(patchfield.inpaint(white, threads=3), patchfield.inpaint(white, mask, threads=3))


def test_pil_images_and_a_replaced_patch_side():
    Image = pytest.importorskip("PIL.Image")

    image = _klimt_crop()
    mask = np.zeros(image.shape[:2], np.uint8)
    mask[10:25, 10:30] = 255
    rounds = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = patchfield.inpaint(Image.fromarray(image), Image.fromarray(mask), patch_size=15,
                                 progress=lambda *step: rounds.append(step))
    assert any("using 16" in str(w.message) for w in caught)
    assert np.array_equal(out, patchfield.inpaint(image, mask, patch_size=16))
    assert rounds and rounds[0][:3] == (0, rounds[0][1], 0)


def test_progress_true_logs_the_levels_on_standard_error(capsys):
    image = _klimt_crop()
    mask = np.zeros(image.shape[:2], np.uint8)
    mask[10:25, 10:30] = 255
    rounds = []
    out = patchfield.inpaint(image, mask, progress=lambda *step: rounds.append(step))
    assert np.array_equal(patchfield.inpaint(image, mask, progress=True), out)
    levels = rounds[0][1]
    lines = capsys.readouterr().err.splitlines()
    assert [line.split(" s  ", 1)[1].split(",")[0] for line in lines][:levels] == [
        f"level {level} of {levels}" for level in range(1, levels + 1)]


def test_never_copies_from_the_global_mask():
    image = np.zeros((64, 64), np.uint8)
    image[:, :32] = 200
    rows, cols = np.mgrid[:64, 32:64]
    image[:, 32:] = 40 + (rows * 7 + cols * 3) % 50
    mask = np.zeros_like(image)
    mask[24:40, 20:36] = 1
    exclusion = np.zeros_like(image)
    exclusion[:, :32] = 1
    out = patchfield.inpaint(image, mask, global_mask=exclusion)
    assert out.shape == image.shape
    assert (out[mask != 0] < 100).all()


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda im: patchfield.inpaint(im, np.zeros((5, 5))), ValueError, "mask has shape (5, 5)"),
        (lambda im: patchfield.inpaint(im, np.ones(im.shape[:2])), ValueError, "every one of the"),
        (lambda im: patchfield.inpaint(np.zeros((0, 0), np.uint8), np.zeros((0, 0))), ValueError, "must not be empty"),
        (lambda im: patchfield.inpaint(im, np.zeros(im.shape[:2]), global_mask=np.zeros(3)), ValueError, "global_mask has shape"),
        (lambda im: patchfield.inpaint(im.astype(np.int32), None), TypeError, "uint8"),
        (lambda im: patchfield.inpaint(im, None, patch_size=0), ValueError, "patch_size is 0"),
        (lambda im: patchfield.inpaint(im, None, progress=3), TypeError, "progress must be True, False, None or callable"),
    ],
)
def test_refusals(call, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        call(_klimt_crop())


def test_no_hole_gives_the_image_back():
    image = _klimt_crop()
    assert np.array_equal(patchfield.inpaint(image, np.zeros(image.shape[:2])), image)
