"""What the package's tests share.

The module's state is process-wide, so every test runs in a process of its
own (pytest-forked, Debian's python3-pytest-forked): the pytest process
itself never loads the module.

The build hands the tests what it made through the environment:

  SIMINFO_MODULE      the module, vorn_ext_siminfo.so (needed)
  SIMINFO_FAKE_MODULE_DIR  stand-in modules with a missing export, another
                           version, a create that fails, a setup that maps
                           nothing (tests/tool)
  SIMINFO_LAYOUT_DUMP      the program printing the C compiler's layout of
                           the two records
  SIMINFO_PROBE_DIR        the probe images, probe-<cpu>.bin (tests/e2e)

A test whose optional input is not given is skipped, saying which. A build
whose module this Python cannot load at all (one for Windows, for 32-bit
x86, or with a sanitizer's runtime) skips the whole run, saying why, with
exit status 77, which ctest reports as a skip.
"""

import os
import subprocess
import sys

import pytest

pytest_plugins = ("pytest_forked",)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))


# What a loader says of a module built for another platform than this
# Python's, or one that needs a sanitizer's runtime loaded first.
_FOREIGN_MODULE = (
    "wrong ELF class",
    "invalid ELF header",
    "ASan runtime does not come first",
    "undefined symbol: __asan",
    "undefined symbol: __tsan",
    "undefined symbol: __ubsan",
    "cannot allocate memory in static TLS block",
)

SKIP_STATUS = 77
"""The exit status of a run skipped whole (ctest's SKIP_RETURN_CODE)."""


def pytest_sessionstart(session):
    """Skips the run when this Python cannot load the build's module at all.
    The module is tried in a child process: this one never loads it."""
    del session
    path = os.environ.get("SIMINFO_MODULE")
    if not path or not os.path.isfile(path):
        return  # the tests say what is missing
    tried = subprocess.run(
        [sys.executable, "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])", path],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
    )
    why = tried.stderr.decode(errors="replace")
    if tried.returncode != 0 and any(sign in why for sign in _FOREIGN_MODULE):
        last = why.strip().splitlines()[-1] if why.strip() else "no message"
        pytest.exit(
            "skipped: %s cannot load this build's module %s (%s); the native build without "
            "sanitizers runs the Python package's tests" % (sys.executable, path, last),
            returncode=SKIP_STATUS,
        )


def pytest_collection_modifyitems(items):
    for item in items:
        item.add_marker(pytest.mark.forked)


def given_path(variable, what):
    """The path in environment variable `variable`; skips the test when it is
    not set and fails it when it names nothing."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip("%s is not set: no %s in this run" % (variable, what))
    if not os.path.exists(path):
        pytest.fail("%s names %s, which does not exist (build the project)" % (variable, path))
    return path


@pytest.fixture
def module_path():
    path = os.environ.get("SIMINFO_MODULE")
    if not path:
        pytest.fail("set SIMINFO_MODULE to the built vorn_ext_siminfo.so to run these tests")
    if not os.path.isfile(path):
        pytest.fail("SIMINFO_MODULE names %s, which is no file (build the project)" % path)
    return path


@pytest.fixture
def fake_module():
    """The path of the stand-in module called `name` (fake_ok, ...)."""

    def path(name):
        directory = given_path("SIMINFO_FAKE_MODULE_DIR", "stand-in modules")
        found = os.path.join(directory, name + ".so")
        if not os.path.isfile(found):
            pytest.fail("the stand-in module %s was not built" % found)
        return found

    return path


def run_program(path):
    """Runs a program of the build and returns its standard output."""
    done = subprocess.run([path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode == 0, "%s failed: %s" % (path, done.stderr.decode(errors="replace"))
    return done.stdout.decode()


@pytest.fixture(params=[True, False], ids=["native", "python"])
def native(request):
    """Both access paths of siminfo.unicorn: attach(..., native=True), which
    fails where the native one cannot be had, and native=False."""
    return request.param
