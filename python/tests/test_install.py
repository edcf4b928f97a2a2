"""pip installs the package, offline, and the installed copy works.

Into a virtual environment that sees the system's packages (so Debian's
python3-unicorn and python3-setuptools), with no package index and no build
isolation: nothing is downloaded. pip builds from a copy of python/, so that
the source tree gets no build output.
"""

import os
import shutil
import subprocess
import sys

import pytest

import siminfo
from conftest import HERE

PACKAGE_SOURCE = os.path.dirname(HERE)

USE_INSTALLED = """
import os, sys
import unicorn
import siminfo, siminfo.unicorn
assert siminfo.__file__.startswith(sys.prefix), siminfo.__file__
uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
ext = siminfo.unicorn.attach(uc, os.environ["SIMINFO_MODULE_PATH"], args="size=0x1000")
print(ext.read(0, 14).decode())
ext.close()
"""


def run(command, **options):
    done = subprocess.run(
        command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, **options
    )
    output = done.stdout.decode(errors="replace")
    assert done.returncode == 0, "%s failed:\n%s" % (" ".join(command), output)
    return done.stdout.decode()


def test_pip_installs_the_package_without_a_network(tmp_path, module_path):
    source = tmp_path / "source"
    shutil.copytree(
        PACKAGE_SOURCE,
        source,
        ignore=shutil.ignore_patterns(
            "tests", "CMakeLists.txt", "__pycache__", "*.egg-info", "build"
        ),
    )
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    python = str(venv / "bin" / "python")
    environment = {
        key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "PYTHONHOME")
    }
    environment["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    run(
        [python, "-m", "pip", "install", "--no-index", "--no-build-isolation", str(source)],
        env=environment,
        cwd=str(tmp_path),
    )
    listed = run([python, "-m", "pip", "show", "siminfo"], env=environment, cwd=str(tmp_path))
    assert "Version: %s\n" % siminfo.__version__ in listed

    environment["SIMINFO_MODULE_PATH"] = module_path
    out = run([python, "-c", USE_INSTALLED], env=environment, cwd=str(tmp_path))
    assert out == "_EXTARGS=size=\n"


def test_the_package_has_the_projects_version():
    version = os.environ.get("SIMINFO_PROJECT_VERSION")
    if not version:
        pytest.skip("SIMINFO_PROJECT_VERSION is not set: no project version in this run")
    assert siminfo.__version__ == version
