"""pip installs the package, offline, and the installed copy works on its own.

Into a virtual environment that sees the system's packages (so Debian's
python3-unicorn, python3-setuptools and python3-wheel), with no package
index and no build isolation: nothing is downloaded. pip builds the package
in place, module included (setup.py runs the project's CMake build), so it
builds from a copy of the whole source tree, which the source tree gets no
build output from; the copy is removed before the installed package is
used, which must then find its own module with no path given.
"""

import os
import shutil
import subprocess
import sys
import zipfile

import pytest

import siminfo
from conftest import SOURCE_ROOT

USE_INSTALLED = """
import os, sys
import unicorn
import siminfo, siminfo.unicorn
assert siminfo.__file__.startswith(sys.prefix), siminfo.__file__
assert siminfo.find_module().startswith(os.path.dirname(siminfo.__file__)), siminfo.find_module()
uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
ext = siminfo.unicorn.attach(uc, args="size=0x1000")
print(ext.read(0, 14).decode(), siminfo.__version__, ext.access_path, ext.access_path_reason)
ext.close()
"""


def run(command, **options):
    done = subprocess.run(
        command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, **options
    )
    output = done.stdout.decode(errors="replace")
    assert done.returncode == 0, "%s failed:\n%s" % (" ".join(command), output)
    return done.stdout.decode()


def test_pip_installs_the_package_and_its_module_without_a_network(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(
        SOURCE_ROOT,
        source,
        ignore=shutil.ignore_patterns(".git", "build", "build-*", "__pycache__", "*.egg-info"),
    )
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    python = str(venv / "bin" / "python")
    environment = {
        key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "PYTHONHOME")
    }
    environment["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    environment.pop("SIMINFO_MODULE", None)
    # As the docs say, from the source root.
    run(
        [python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "./python"],
        env=environment,
        cwd=str(source),
    )
    listed = run([python, "-m", "pip", "show", "--files", "siminfo"], env=environment,
                 cwd=str(tmp_path))
    assert "Version: %s\n" % siminfo.__version__ in listed
    assert "siminfo/vorn_ext_siminfo.so" in listed
    assert "siminfo/siminfo_unicorn_mmio.so" in listed
    # A copy of the tree that has been built in before builds as well (what
    # an earlier build left in python/ must not tie it to the old place).
    moved = tmp_path / "moved"
    shutil.copytree(source, moved)
    shutil.rmtree(source)
    # The wheel pip makes is one for this platform, not a pure-Python one,
    # and carries the licence's text, which MIT asks for.
    run(
        [python, "-m", "pip", "wheel", "--no-index", "--no-build-isolation", "--no-deps",
         "-w", str(tmp_path / "wheels"), "./python"],
        env=environment,
        cwd=str(moved),
    )
    (wheel,) = os.listdir(str(tmp_path / "wheels"))
    assert wheel.startswith("siminfo-%s-py3-none-linux_" % siminfo.__version__), wheel
    with zipfile.ZipFile(str(tmp_path / "wheels" / wheel)) as archive:
        shipped = archive.read("siminfo/LICENSE").decode()
    with open(os.path.join(SOURCE_ROOT, "LICENSE"), encoding="utf-8") as file:
        assert shipped == file.read()

    shutil.rmtree(moved)
    out = run([python, "-c", USE_INSTALLED], env=environment, cwd=str(tmp_path))
    # The wheel's module comes with its native path, taken with no setting.
    assert out == "_EXTARGS=size= %s native \n" % siminfo.__version__


def test_the_package_has_the_projects_version():
    version = os.environ.get("SIMINFO_PROJECT_VERSION")
    if not version:
        pytest.skip("SIMINFO_PROJECT_VERSION is not set: no project version in this run")
    assert siminfo.__version__ == version
