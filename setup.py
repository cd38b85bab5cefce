"""Builds the package patchfield with the project's CMake build, for the
interpreter running pip: the module patchfield._patchfield (python/
CMakeLists.txt over the core library) and the command-line tool, which the
wheel installs as the `patchfield` command (the native launcher and
patchfield-run beside it, so that the command starts as fast as the tool
and imports nothing). Everything else is in pyproject.toml; the version is
the CMake project's. PATCHFIELD_BUILD_JOBS caps the compile jobs (default:
the processors); PATCHFIELD_PYTHON_BUILD_DIR names a CMake build folder to
keep and reuse."""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, Extension, setup
from setuptools.command.build_ext import build_ext

# setuptools.command.build_scripts is new in setuptools 68; Debian 12 has 66.
build_scripts = Distribution().get_command_class("build_scripts")

ROOT = Path(__file__).resolve().parent
# The tool's programs and its OpenImageIO reader (loaded for the rarer image
# formats), from the CMake build into the wheel's scripts, side by side.
TOOL_PROGRAMS = ("patchfield", "patchfield-run", "patchfield-oiio-reader.so")


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(patchfield VERSION ([0-9.]+)", text).group(1)


def cmake_build_dir(command):
    # PATCHFIELD_PYTHON_BUILD_DIR keeps the CMake build between pip runs
    # (the tests build the wheel after installing), else a fresh one.
    kept = os.environ.get("PATCHFIELD_PYTHON_BUILD_DIR")
    return Path(kept).resolve() if kept else Path(command.build_temp).resolve() / "cmake"


def pybind11_config():
    """pybind11's CMake package where the build requirements installed it
    (an isolated build), else none: CMake finds Debian's pybind11-dev."""
    try:
        import pybind11
    except ImportError:
        return []
    return [f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        output = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = cmake_build_dir(self)
        jobs = os.environ.get("PATCHFIELD_BUILD_JOBS", str(os.cpu_count() or 1))
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            *pybind11_config(),
            "-DPATCHFIELD_BUILD_PYTHON=ON",
            f"-DPATCHFIELD_PYTHON_OUTPUT_DIR={output}",
            "-DPATCHFIELD_BUILD_TESTS=OFF",
            "-DPATCHFIELD_BUILD_BENCH=OFF",
            "-DPATCHFIELD_BUILD_MEX=OFF",
            "-DPATCHFIELD_BUILD_TOOL=ON",
        ]
        subprocess.run(configure, check=True)
        targets = ["_patchfield", "patchfield", "patchfield_run"]
        subprocess.run(["cmake", "--build", str(build), "--target", *targets, "-j", jobs], check=True)


class ToolPrograms(build_scripts):
    """The tool's programs as the package's scripts, copied as they are
    (native programs: no interpreter line to rewrite)."""

    def run(self):
        tools = cmake_build_dir(self.get_finalized_command("build_ext")) / "tools"
        self.mkpath(self.build_dir)
        for name in TOOL_PROGRAMS:
            self.copy_file(str(tools / name), os.path.join(self.build_dir, name))


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("patchfield._patchfield")],
    # Names only: ToolPrograms takes them from the CMake build.
    scripts=list(TOOL_PROGRAMS),
    cmdclass={"build_ext": CMakeBuild, "build_scripts": ToolPrograms},
)
