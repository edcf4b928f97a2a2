"""What the package's tests share.

The module's state is process-wide, so every test runs in a process of its
own (pytest-forked, Debian's python3-pytest-forked): the pytest process
itself never loads the module.

The build hands the tests what it made through the environment:

  SIMINFO_MODULE_PATH      the module, vorn_ext_siminfo.so (needed)
  SIMINFO_FAKE_MODULE_DIR  stand-in modules with a missing export, another
                           version, a create that fails, a setup that maps
                           nothing (tests/tool)
  SIMINFO_LAYOUT_DUMP      the program printing the C compiler's layout of
                           the two records
  SIMINFO_UNICORN_TABLE    the C++ adapter's siminfo-unicorn-table
  SIMINFO_PROBE_DIR        the probe images, probe-<cpu>.bin (tests/e2e)

A test whose optional input is not given is skipped, saying which.
"""

import os
import subprocess

import pytest

pytest_plugins = ("pytest_forked",)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))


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
    path = os.environ.get("SIMINFO_MODULE_PATH")
    if not path:
        pytest.fail("set SIMINFO_MODULE_PATH to the built vorn_ext_siminfo.so to run these tests")
    if not os.path.isfile(path):
        pytest.fail("SIMINFO_MODULE_PATH names %s, which is no file (build the project)" % path)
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
