"""The example in docs/hosts.md runs and prints what the page says."""

import os
import re
import subprocess
import sys

from conftest import SOURCE_ROOT


def test_the_documented_example_prints_what_the_page_shows(module_path, tmp_path):
    with open(os.path.join(SOURCE_ROOT, "docs", "hosts.md")) as page:
        section = page.read().split("## Python hosts (Unicorn)", 1)[1]
    example = re.search(r"### Attaching\n\n```python\n(.*?)```", section, re.S).group(1)
    shown = re.search(
        r"prints \(the package's\ntests run this very example\):\n\n```text\n(.*?)```", section, re.S
    ).group(1)
    script = tmp_path / "example.py"
    script.write_text(example)
    done = subprocess.run(
        [sys.executable, str(script), module_path],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=False,
        cwd=str(tmp_path),
    )
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stdout.decode() == shown

    # And its one-line failure, for a module that is not there.
    missing = str(tmp_path / "nowhere.so")
    failed = subprocess.run(
        [sys.executable, str(script), missing], stderr=subprocess.PIPE, check=False
    )
    assert failed.returncode == 1
    assert failed.stderr.decode() == (
        "my-sim: cannot load the siminfo module: there is no file '%s' (build the target "
        "vorn_ext_siminfo, or pass the path of vorn_ext_siminfo.so)\n" % missing
    )
