"""Shared fixtures: crops of the real test frames (Debian's visp-images-data)
and the command-line tool, the reference the package must agree with."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

IMAGES = Path(os.environ.get("PATCHFIELD_IMAGES", "/usr/share/visp-images-data/ViSP-images"))
REPOSITORY = Path(__file__).resolve().parents[2]
TOOL = Path(os.environ.get("PATCHFIELD_TOOL", REPOSITORY / "build/tools/patchfield"))


def read_pnm(path):
    """A binary PGM or PPM as an (H, W) or (H, W, 3) uint8 array."""
    data = Path(path).read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    magic, width, height, top = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    assert top == 255
    channels = {b"P5": 1, b"P6": 3}[magic]
    pixels = np.frombuffer(data, np.uint8, width * height * channels, at + 1)
    return pixels.reshape((height, width, channels) if channels == 3 else (height, width))


def write_pnm(path, image):
    magic = b"P6" if image.ndim == 3 else b"P5"
    height, width = image.shape[:2]
    Path(path).write_bytes(magic + b"\n%d %d\n255\n" % (width, height) + np.ascontiguousarray(image).tobytes())


@pytest.fixture(scope="session")
def castel():
    """Two castel frames, 0 and 5, cropped to 120 x 160 around the same place."""
    folder = IMAGES / "mbt-depth/castel/castel"
    a = read_pnm(folder / "image_0000.pgm")[180:300, 240:400]
    b = read_pnm(folder / "image_0005.pgm")[176:300, 236:400]
    return a, b


@pytest.fixture(scope="session")
def klimt():
    """Klimt in colour, cropped to 96 x 128."""
    return read_pnm(IMAGES / "Klimt/Klimt.ppm")[100:196, 150:278]


@pytest.fixture(scope="session")
def tool():
    """The command-line tool: PATCHFIELD_TOOL, or the one of the build folder."""
    path = TOOL
    if not path.is_file():
        pytest.skip(f"the command-line tool is not built ({path}); set PATCHFIELD_TOOL")

    def run(*arguments):
        subprocess.run([str(path), *map(str, arguments), "-q"], check=True)

    return run
