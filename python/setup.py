"""Builds the siminfo package with its module inside it.

pip runs this through setuptools' build backend (pyproject.toml), from the
source root:

    pip install ./python

The build step runs the project's own CMake build of the source tree this
folder belongs to (..): the module target alone, tests and the optional
parts off, in a fresh temporary folder that it removes afterwards (a build
folder kept in the tree would go stale when the tree is copied or moved:
CMake refuses a cache made for another source folder). It copies
vorn_ext_siminfo.so and the project's LICENSE into the package, where
siminfo.find_module() finds the module, and writes
siminfo/_version.py with the version of the project() call in the top-level
CMakeLists.txt, the one place the version is set. The wheel holds a library
for this machine, so it is tagged for this platform (py3-none-<platform>),
not as pure Python.

Why setuptools: it is the build backend Debian ships (python3-setuptools,
with python3-wheel), which pip uses offline with --no-build-isolation; a
backend that drives CMake itself would have to be downloaded first.
"""

import os
import runpy
import shutil
import subprocess
import sys
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel: pip cannot build one either, and says so
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MODULE_FILE = "vorn_ext_siminfo.so"
# The native access path for Unicorn (python/native), bundled beside it.
NATIVE_FILE = "siminfo_unicorn_mmio.so"


def fail(message):
    sys.exit("siminfo's setup.py: " + message)


def project_version():
    """The version the top-level CMakeLists.txt sets, read by the package's
    own reader (siminfo/_source_version.py), run from its path: the package
    is not importable before it is built."""
    path = os.path.join(ROOT, "CMakeLists.txt")
    reader = runpy.run_path(os.path.join(HERE, "siminfo", "_source_version.py"))
    version = reader["source_version"](path)
    if version is None:
        fail(
            "cannot read the version from %s: the package is built from the whole source tree, "
            "not from python/ alone" % path
        )
    return version


def run(command):
    print(" ".join(command), flush=True)
    if subprocess.call(command) != 0:
        fail("%s failed (its output is above)" % " ".join(command[:2]))


def build_jobs():
    """The build's jobs: as many as the processors this process may run on
    (its CPU affinity, which taskset and containers set), not the
    machine's."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):  # no affinity on this platform
        return os.cpu_count() or 2


class build_with_module(build_py):
    """build_py, then the module, built by the project's CMake build."""

    def run(self):
        super().run()
        cmake = shutil.which("cmake")
        if cmake is None:
            fail(
                "cmake was not found: the package builds its module with CMake 3.25 or later, "
                "make and a C++17 compiler (Debian: apt-get install cmake make g++)"
            )
        with tempfile.TemporaryDirectory(prefix="siminfo-module-") as build:
            self.make_module(cmake, build)
        package = os.path.join(self.build_lib, "siminfo")
        self.copy_file(os.path.join(ROOT, "LICENSE"), os.path.join(package, "LICENSE"))
        with open(os.path.join(package, "_version.py"), "w", encoding="utf-8") as file:
            file.write(
                '"""The project\'s version, written when the package was built."""\n\n'
                'version = "%s"\n' % project_version()
            )

    def make_module(self, cmake, build):
        """The module, built in `build` and copied into the package."""
        run(
            [
                cmake,
                "-S",
                ROOT,
                "-B",
                build,
                "-DCMAKE_BUILD_TYPE=Release",
                "-DSIMINFO_BUILD_TESTS=OFF",
                "-DSIMINFO_ADAPTERS=OFF",
                "-DSIMINFO_GUEST_PROGRAMS=OFF",
            ]
        )
        run([cmake, "--build", build, "--target", "vorn_ext_siminfo", "siminfo_unicorn_mmio", "-j",
             str(build_jobs())])
        package = os.path.join(self.build_lib, "siminfo")
        for name in (MODULE_FILE, NATIVE_FILE):
            self.copy_file(os.path.join(build, name), os.path.join(package, name))


class machine_distribution(Distribution):
    """The package carries a library of this machine's platform."""

    def has_ext_modules(self):
        return True


commands = {"build_py": build_with_module}
if bdist_wheel is not None:

    class platform_wheel(bdist_wheel):
        """Tagged for the platform, for any Python 3: the module is loaded
        with ctypes, not imported, so no Python ABI is involved."""

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = platform_wheel

setup(version=project_version(), cmdclass=commands, distclass=machine_distribution)
