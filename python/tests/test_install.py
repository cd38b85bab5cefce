"""The wheel as a user installs it: into a fresh virtual environment that
sees the system's NumPy, without compiling; the command and the package
come from it and agree with the project's version. Runs where
PATCHFIELD_WHEEL names the folder that `pip wheel` wrote (scripts/test)."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPOSITORY, write_pnm

WHEELS = os.environ.get("PATCHFIELD_WHEEL")


@pytest.mark.skipif(not WHEELS, reason="PATCHFIELD_WHEEL names no folder of built wheels")
def test_the_wheel_installs_the_package_and_the_command_into_a_fresh_venv(tmp_path, castel):
    (wheel,) = Path(WHEELS).glob("patchfield-*.whl")
    version = re.search(r"project\(patchfield VERSION ([0-9.]+)", (REPOSITORY / "CMakeLists.txt").read_text())[1]
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    # Nothing of the source tree or the build: what the venv holds alone.
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH" and not key.startswith("PATCHFIELD")}
    env["PATH"] = f"{venv / 'bin'}{os.pathsep}{env.get('PATH', '')}"

    def run(*command):
        done = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return done.stdout

    installed = run(venv / "bin/pip", "install", "--no-index", "--no-deps", wheel)
    assert "Building" not in installed
    command = venv / "bin/patchfield"
    assert command.read_bytes()[:4] == b"\x7fELF"  # the native program: no interpreter starts
    assert run("patchfield", "--version").strip() == f"patchfield {version}"
    python = venv / "bin/python"
    assert run(python, "-c", "import patchfield; print(patchfield.__version__, patchfield.__file__)").split() == [
        version, str(venv / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages/patchfield/__init__.py")
    ]

    # The command and the package of the venv give one field.
    a, b = castel
    write_pnm(tmp_path / "a.pgm", a)
    write_pnm(tmp_path / "b.pgm", b)
    run("patchfield", "match", "a.pgm", "b.pgm", "-o", "out", "-q")
    compare = (
        "import sys, numpy as np, patchfield\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from conftest import read_pnm\n"
        "field = patchfield.match(read_pnm('a.pgm'), read_pnm('b.pgm'))\n"
        "assert (np.load('out/rows.npy') == field.rows[..., 0]).all()\n"
        "assert (np.load('out/cols.npy') == field.cols[..., 0]).all()\n"
        "print('same')\n"
    )
    assert run(python, "-c", compare, Path(__file__).parent).strip() == "same"
