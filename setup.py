"""Builds the module patchfield._patchfield with the project's CMake build
(python/CMakeLists.txt over the core library) for the interpreter running
pip; everything else is in pyproject.toml. PATCHFIELD_BUILD_JOBS caps the
compile jobs (default: the processors); PATCHFIELD_PYTHON_BUILD_DIR names a
CMake build folder to keep and reuse."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        output = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        # PATCHFIELD_PYTHON_BUILD_DIR keeps the CMake build between pip runs
        # (the tests build the wheel after installing), else a fresh one.
        kept = os.environ.get("PATCHFIELD_PYTHON_BUILD_DIR")
        build = Path(kept).resolve() if kept else Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("PATCHFIELD_BUILD_JOBS", str(os.cpu_count() or 1))
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DPATCHFIELD_BUILD_PYTHON=ON",
            f"-DPATCHFIELD_PYTHON_OUTPUT_DIR={output}",
            "-DPATCHFIELD_BUILD_TESTS=OFF",
            "-DPATCHFIELD_BUILD_BENCH=OFF",
            "-DPATCHFIELD_BUILD_MEX=OFF",
            "-DPATCHFIELD_BUILD_TOOL=OFF",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_patchfield", "-j", jobs], check=True)


setup(ext_modules=[CMakeExtension("patchfield._patchfield")], cmdclass={"build_ext": CMakeBuild})
