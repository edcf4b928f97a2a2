#!/usr/bin/env python3
"""siminfo-read against siminfo-host on the same region images.

    compare_tools.py --reader PROGRAM [--runner EMULATOR] --tool SIMINFO_HOST
                     --fake-module FAKE_MODULE --docs docs/target.md --work DIR

siminfo-host shows an image through the stand-in module, which serves the
file's bytes as a host serves a region; siminfo-read reads the same file
(--file). For each image and each way of printing, the two must write the
same bytes to standard output and end with the same exit status; the
summaries on standard error must agree but for where the region is. Then
the failures only siminfo-read has: a file shorter than --size, a file that
is not there, bad options. Last, its --help must list the exit statuses
that docs/target.md lists. `--runner` runs a static program built for
another CPU (qemu-aarch64-static, say). Exit status 0 when all agreed.
"""

import argparse
import os
import pty
import re
import subprocess
import sys


def run(command, env=None):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          check=False)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def summary_tail(err):
    """What the summary says after naming where the region is."""
    match = re.search(r"region (?:at|from) [^,]+(, size .*)$", err.strip().splitlines()[-1])
    return match.group(1) if match else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reader", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fake-module", required=True)
    parser.add_argument("--docs", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    reader = ([args.runner] if args.runner else []) + [args.reader]
    problems = []

    def image(name, data):
        path = os.path.join(args.work, name)
        with open(path, "wb") as file:
            file.write(data)
        return path

    # A region as the module builds it, one that is all zero, and one whose
    # last entry runs into its end without a NUL.
    built = os.path.join(args.work, "built.bin")
    status, _, err = run(
        [args.tool, "--args", "size=0x200,reader=compare", "--format", "raw", "--output", built],
        env={"HOME": "/home/ada", "PATH": "/usr/bin:/bin", "SIMINFO_TEXT": "a=b, with\ttabs"},
    )
    if status != 0:
        print("siminfo-host could not write an image: " + err)
        return 1
    images = {
        "built": built,
        "zeros": image("zeros.bin", bytes(64)),
        "cut": image("cut.bin", b"_SIMPID=42\0A=1\0NOT_ENDED"),
    }
    ways = [[], ["--get", "HOME"], ["--get", "SIMINFO_TEXT"], ["--get", "NO_SUCH_ENTRY"],
            ["--get", "_SIMPID"], ["--format", "hex"], ["--format", "raw"], ["--format", "entries"]]
    for name, path in images.items():
        for way in ways:
            case = "%s image, %s" % (name, " ".join(way) or "the listing")
            host = run([args.tool, "--ext", args.fake_module, "--args", "image=" + path] + way)
            read = run(reader + ["--file", path] + way)
            if host[0] != read[0]:
                problems.append("%s: siminfo-read exited with %d, siminfo-host with %d (%s | %s)"
                                % (case, read[0], host[0], read[2].strip(), host[2].strip()))
            if host[1] != read[1]:
                problems.append("%s: the outputs differ:\n--- siminfo-read:\n%r\n--- siminfo-host:\n%r"
                                % (case, read[1], host[1]))
            if host[0] == 0 and "--get" not in way and summary_tail(host[2]) != summary_tail(read[2]):
                problems.append("%s: the summaries differ: %r | %r" % (case, read[2], host[2]))

    with open(built, "rb") as file:
        built_bytes = file.read()
    # A file of more than the 0xffffffff bytes a region can hold, which
    # takes no room: it is sparse.
    huge = image("huge.bin", b"_SIMPID=1\0")
    os.truncate(huge, 5 << 30)
    # What only siminfo-read meets, each one line with its status.
    failures = [
        (["--file", image("head12.bin", built_bytes[:12])], 9,
         "its first entry runs past the end of the 0xc bytes read; the file is not a whole region image"),
        (["--file", image("head12.bin", built_bytes[:12]), "--size", "12"], 9,
         "its first entry runs past the end of the 0xc bytes read; give the region's size with --size"),
        (["--file", built, "--size", "3"], 9, "its first entry runs past the end of the 0x3 bytes read"),
        (["--file", image("ones.bin", b"\xff" * 64)], 9, "its first entry runs past the end"),
        (["--file", image("noise.bin", b"\x1b[2Jnoise\0\x07bell\0" + bytes(32))], 14,
         "do not look like a siminfo region: they begin with neither _EXTARGS= nor _SIMPID="),
        (["--file", image("noise.bin", b"\x1b[2Jnoise\0\x07bell\0" + bytes(32)), "--get", "A"], 14,
         "do not look like a siminfo region"),
        (["--file", "/dev/zero"], 12, "/dev/zero is a device, whose end is not known: give the region's size with --size"),
        (["--file", huge], 12, "holds 0x140000000 bytes, more than the 0xffffffff a region can: give --size"),
        (["--file", built, "--size", "0x400"], 12, "holds 0x200 bytes, fewer than the 0x400 of --size"),
        (["--file", os.path.join(args.work, "absent.bin")], 10, "cannot open"),
        (["--file", image("empty.bin", b"")], 12, "is empty"),
        (["--size", "0"], 2, "bad size '0' for --size"),
        (["--size", " 16"], 2, "bad size ' 16' for --size"),
        (["--size", "\t16"], 2, "bad size '\t16' for --size"),
        (["--base", "0x10", "--file", built], 2, "--base is for /dev/mem"),
        (["--format", "xml"], 2, "unknown format 'xml'"),
        (["--get", "A=B"], 2, "bad entry name 'A=B'"),
        (["--bogus"], 2, "unknown option '--bogus'"),
    ]
    for options, want, says in failures:
        status, out, err = run(reader + options)
        lines = err.strip().splitlines()
        if status != want or out or len(lines) != 1 or says not in err or not err.startswith("siminfo-read: "):
            problems.append("siminfo-read %s: status %d (expected %d), output %r, error %r"
                            % (" ".join(options), status, want, out, err))
    # The region may end exactly at 2^64: that base is read, not refused.
    status, out, err = run(reader + ["--base", "0xffffffffffffc000"])
    if status == 2 or "past the end of the address space" in err:
        problems.append("--base 0xffffffffffffc000 (ending at 2^64) was refused: " + err)

    # A region larger than what was read goes on past it: the listing is
    # printed, and the status and a line say it is cut short; --get of an
    # entry beyond says the same.
    long_image = os.path.join(args.work, "long.bin")
    status, _, err = run(
        [args.tool, "--args", "size=0x10000", "--format", "raw", "--output", long_image],
        env={"A": "1", "BIG": "x" * 20000, "Z": "last"},
    )
    if status != 0:
        problems.append("siminfo-host could not write the long image: " + err)
    for way, listed in (([], b"_EXTARGS=size=0x10000\n_SIMPID="), (["--get", "Z"], b"")):
        status, out, err = run(reader + ["--file", long_image, "--size", "0x4000"] + way)
        if status != 13 or not out.startswith(listed) or (not listed and out) or \
                "goes on past" not in err or "give its size with --size" not in err.replace(
                    "the region's size", "its size"):
            problems.append("a region longer than --size, %s: status %d (expected 13), output %r, "
                            "error %r" % (" ".join(way) or "the listing", status, out[:60], err))
    status, out, err = run(reader + ["--file", long_image, "--get", "Z"])
    if status != 0 or out != b"last\n":
        problems.append("--get Z of the whole long image: status %d, output %r, error %r"
                        % (status, out, err))

    # On a terminal, what could drive it is shown, not sent: C0 and C1
    # control characters, and bytes that are not UTF-8; UTF-8 text goes as it
    # is. siminfo-host prints by the same rule, so the two show the same
    # bytes; into a pipe every byte goes as it is.
    def on_a_terminal(command):
        leader, follower = pty.openpty()
        shown = subprocess.run(command, stdout=follower, stderr=subprocess.PIPE, check=False)
        os.close(follower)
        seen = b""
        try:
            while True:
                chunk = os.read(leader, 4096)
                if not chunk:
                    break
                seen += chunk
        except OSError:
            pass  # the terminal is closed once the program has gone
        os.close(leader)
        # The terminal turns LF into CR LF.
        return shown.returncode, seen.replace(b"\r\n", b"\n")

    entry = b"COLOUR=\x1b[31mred\x07 csi=\x9b2J c1=\xc2\x9b euro=\xe2\x82\xac latin1=\xe9"
    control = image("control.bin", b"_SIMPID=1\0" + entry + b"\0" + bytes(16))
    shown = b"COLOUR=\\x1b[31mred\\x07 csi=\\x9b2J c1=\\xc2\\x9b euro=\xe2\x82\xac latin1=\\xe9"
    status, on_terminal = on_a_terminal(reader + ["--file", control])
    if status != 0 or on_terminal != b"_SIMPID=1\n" + shown + b"\n":
        problems.append("on a terminal, siminfo-read did not show the control bytes as \\xNN: "
                        "status %d, %r" % (status, on_terminal))
    status, host_terminal = on_a_terminal([args.tool, "--ext", args.fake_module,
                                           "--args", "image=" + control])
    if status != 0 or host_terminal != on_terminal:
        problems.append("on a terminal, siminfo-host and siminfo-read show different bytes: "
                        "%r | %r" % (host_terminal, on_terminal))
    status, out, _ = run(reader + ["--file", control])
    if out != b"_SIMPID=1\n" + entry + b"\n":
        problems.append("into a pipe, an entry's bytes did not go as they are: %r" % out)

    # The first --size bytes of a longer file are the region.
    status, out, err = run(reader + ["--file", built, "--size", "0x40", "--format", "raw"])
    with open(built, "rb") as file:
        if status != 0 or out != file.read()[:0x40]:
            problems.append("siminfo-read --size 0x40 did not give the file's first 0x40 bytes: " + err)

    # --help lists the statuses that the documentation's table lists.
    status, out, _ = run(reader + ["--help"])
    helped = dict(re.findall(r"^  (\d+) +(.+)$", out.decode(), re.M))
    with open(args.docs, encoding="utf-8") as file:
        page = file.read()
    section = page[page.find("### siminfo-read's exit statuses"):]
    documented = {number: meaning.replace("`", "")
                  for number, meaning in re.findall(r"^\| (\d+) \| (.+) \|$", section, re.M)}
    if status != 0 or not helped or helped != documented:
        problems.append("siminfo-read --help and docs/target.md list different exit statuses:\n%s\n%s"
                        % (helped, documented))

    if problems:
        print("\n".join(problems))
        return 1
    print("siminfo-read (%s) and siminfo-host agree on %d images in %d ways; %d failures named"
          % (" ".join(reader), len(images), len(ways), len(failures)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
