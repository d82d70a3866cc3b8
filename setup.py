"""Builds the extension module talivo._talivo with CMake, for the interpreter
that runs the build (see pyproject.toml)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DTALIVO_BUILD_TESTS=OFF", "-DTALIVO_PYTHON=ON",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("TALIVO_BUILD_JOBS", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "_talivo", "-j", jobs], check=True)
        built = next((build / "python" / "talivo").glob("_talivo*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("talivo._talivo", sources=[])], cmdclass={"build_ext": CMakeBuild})
