"""Builds the extension module talivo._talivo with CMake, for the interpreter
that runs the build (see pyproject.toml)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent


def missing_parts():
    """What this interpreter lacks for the build: without the wheel package pip's
    only word is "invalid command 'bdist_wheel'", said after the fact."""
    missing = []
    for module, package in (("numpy", "numpy (Debian: python3-numpy)"),
                            ("wheel", "wheel (Debian: python3-wheel)"),
                            ("setuptools", "setuptools (Debian: python3-setuptools)")):
        try:
            __import__(module)
        except ImportError:
            missing.append(package)
    try:
        import pybind11  # noqa: F401
    except ImportError:
        if not any(Path(p, "pybind11", "pybind11.h").exists()
                   for p in ("/usr/include", "/usr/local/include")):
            missing.append("pybind11 (Debian: pybind11-dev)")
    if shutil.which("cmake") is None:
        missing.append("cmake (Debian: cmake)")
    return missing


if missing_parts():
    sys.exit(f"talivo: cannot be built by {sys.executable} (Python {sys.version.split()[0]}): "
             f"it lacks {', '.join(missing_parts())}. On Debian, make the environment from the "
             "system's interpreter, which has them once the packages are installed:\n"
             "    /usr/bin/python3 -m venv --system-site-packages venv\n"
             "    venv/bin/pip install --no-build-isolation .")

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402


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
