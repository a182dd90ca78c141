"""The build behind `pip install .` and `python3 -m build`: the project's own CMake build makes
the compiled module, which goes into the wheel with the pure-Python package (python/texshift)
and the `texshift-batch` entry point (pyproject.toml).

The module is built for the Python that runs this build (the interpreter pip runs in, a venv's
included), in build/temp.*/cmake. It has the image codec and the mesh readers linked in
(python/CMakeLists.txt), so it needs no plug-in library beside it. Nothing is downloaded: the
build uses the system's cmake, compiler, libraries and pybind11 (Debian: scripts/setup.sh and
pybind11-dev). CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: every core).
"""
import glob
import importlib.machinery
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version in CMakeLists.txt's project() line, the one texshift.__version__ gives."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*texshift\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not found:
        raise RuntimeError("CMakeLists.txt: no project(texshift VERSION ...) line")
    return found.group(1)


def _run(command):
    try:
        subprocess.run(command, check=True)
    except FileNotFoundError:
        raise RuntimeError(f"{command[0]} not found: building texshift needs CMake (Debian: cmake)") from None


class CMakeBuild(build_ext):
    """Builds the module's CMake target and puts it, and the build's _build_info.py, into the
    package where setuptools expects the extension."""

    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        _run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DTEXSHIFT_PYTHON=ON",
              "-DTEXSHIFT_TESTS=OFF", "-DTEXSHIFT_BENCH=OFF", "-DTEXSHIFT_FUZZ=OFF",
              f"-DPython3_EXECUTABLE={sys.executable}"])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        _run(["cmake", "--build", build, "--target", "_texshift", "-j", jobs])
        package = os.path.join(build, "python", "texshift")
        suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
        built = glob.glob(os.path.join(package, "_texshift*.so"))
        if built != [os.path.join(package, "_texshift" + suffix)]:
            raise RuntimeError(f"CMake built {built} for another Python than {sys.executable} "
                               f"(its modules end in {suffix})")
        destination = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copyfile(built[0], destination)
        shutil.copymode(built[0], destination)
        shutil.copyfile(os.path.join(package, "_build_info.py"),
                        os.path.join(os.path.dirname(destination), "_build_info.py"))


setup(
    version=project_version(),
    packages=["texshift"],
    package_dir={"": "python"},
    package_data={"texshift": ["__init__.pyi", "py.typed"]},
    # No sources: CMakeBuild makes it. Declared so that the wheel is tagged for this Python
    # and platform.
    ext_modules=[Extension("texshift._texshift", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
