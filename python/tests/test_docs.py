"""The example of docs/python.md runs as it is written."""

import re
import subprocess
import sys

from conftest import IMAGES, REPOSITORY

import pytest


def test_the_example_of_the_python_page_runs(tmp_path):
    if not (IMAGES / "mbt-depth/castel/castel/image_0000.pgm").is_file():
        pytest.skip("visp-images-data is not installed")
    page = (REPOSITORY / "docs/python.md").read_text()
    code = re.search(r"```python\n(.*?)```", page, re.S).group(1)
    script = tmp_path / "example.py"
    script.write_text("import matplotlib\nmatplotlib.use('Agg')\n" + code if _has_matplotlib() else code)
    run = subprocess.run([sys.executable, str(script), str(tmp_path / "out")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "MatchResult 473 x 633 positions" in run.stdout
    assert any((tmp_path / "out").iterdir())


def _has_matplotlib():
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True
