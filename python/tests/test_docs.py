"""The example in docs/hosts/python.md runs and prints what the page says."""

import os
import re
import subprocess
import sys

from conftest import SOURCE_ROOT


def test_the_documented_example_prints_what_the_page_shows(module_path, tmp_path):
    with open(os.path.join(SOURCE_ROOT, "docs", "hosts", "python.md")) as page:
        section = page.read()
    example = re.search(r"## Attaching\n\n```python\n(.*?)```", section, re.S).group(1)
    shown = re.search(
        r"prints \(the package's\s+tests run this very example, with\s+the build's module named "
        r"by\s+`SIMINFO_MODULE`\):\n\n```text\n(.*?)```",
        section,
        re.S,
    ).group(1)
    script = tmp_path / "example.py"
    script.write_text(example)
    done = subprocess.run(
        [sys.executable, str(script)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
        cwd=str(tmp_path),
        env=dict(os.environ, SIMINFO_MODULE=module_path),
    )
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stdout.decode() == shown

    # And its one-line failure, for a module that is not there.
    missing = str(tmp_path / "nowhere.so")
    failed = subprocess.run(
        [sys.executable, str(script)],
        stderr=subprocess.PIPE,
        check=False,
        env=dict(os.environ, SIMINFO_MODULE=missing),
    )
    assert failed.returncode == 1
    assert failed.stderr.decode() == (
        "my-sim: cannot load the siminfo module: SIMINFO_MODULE names '%s', which is not a file "
        "(point it at vorn_ext_siminfo.so, or unset it)\n" % missing
    )


def test_the_shipped_example_reads_the_region_through_a_target_load(module_path):
    script = os.path.join(SOURCE_ROOT, "python", "examples", "read_region.py")
    environment = dict(os.environ, SIMINFO_MODULE=module_path)
    done = subprocess.Popen(
        [sys.executable, script, "size=0x1000,debug,from=the-test"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=environment,
    )
    out, err = done.communicate()
    assert done.returncode == 0, err.decode(errors="replace")
    lines = out.decode().splitlines()
    assert lines[0] == "the target loaded 0x534752415458455f: b'_EXTARGS'"
    assert lines[1] == "_EXTARGS=size=0x1000,debug,from=the-test"
    assert lines[2] == "_SIMPID=%d" % done.pid
    assert "SIMINFO_MODULE=" + module_path in lines
    assert "trace: vorn_ext_destroy called" in lines
