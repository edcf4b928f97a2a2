#!/usr/bin/env python3
"""siminfo-qemu reads QEMU command lines by a copy of QEMU's table of
options (tools/siminfo-qemu/qemu_command.cpp: which take a value, which are
flags). This checks the copy against each installed qemu-system-* program:

    qemu_options_test.py --source tools/siminfo-qemu/qemu_command.cpp QEMU...

Every option that the program's -help lists, and every option of the copy,
is asked of the program itself: `PROGRAM -version -OPTION` fails with
"requires an argument" for an option that takes a value, prints the version
for a flag, and says "invalid option" for one it does not have. The copy
must sort each as the program does. Exit status 0 when they agree, 1 with a
line for each difference.
"""
import argparse
import re
import subprocess
import sys


def table(source, name):
    match = re.search(r"const char \*const %s\[\] = \{(.*?)\};" % name, source, re.S)
    if match is None:
        sys.exit("qemu_options_test.py: %s has no table %s" % (source, name))
    return set(re.findall(r'"([^"]+)"', match.group(1)))


def kind(program, option):
    done = subprocess.run([program, "-version", "-" + option], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    said = done.stderr.decode(errors="replace")
    if done.returncode == 0:
        return "flag"
    if "requires an argument" in said:
        return "value"
    if "invalid option" in said:
        return "none"
    return "unknown (%d: %s)" % (done.returncode, said.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    with open(args.source) as file:
        source = file.read()
    flags = table(source, "flag_options")
    values = table(source, "value_options")
    problems = []
    for program in args.programs:
        listed = subprocess.run([program, "-help"], stdout=subprocess.PIPE, check=False)
        names = set()
        for line in listed.stdout.decode(errors="replace").splitlines():
            match = re.match(r"--?([a-zA-Z0-9_][a-zA-Z0-9_-]*)((?:/-[a-zA-Z0-9_-]+)*)(?: or -([a-z]+))?", line)
            if match:
                names.add(match.group(1))
                names.update(re.findall(r"/-([a-zA-Z0-9_-]+)", match.group(2)))
                if match.group(3):
                    names.add(match.group(3))
        if not names:
            problems.append("%s -help listed no options" % program)
        for option in sorted(names | flags | values):
            found = kind(program, option)
            copied = "flag" if option in flags else "value" if option in values else "none"
            if found != copied:
                problems.append("%s: -%s is a %s option there, and a %s option in the copy"
                                % (program, option, found, copied))
    if problems:
        print("\n".join(problems))
        return 1
    print("the copy of QEMU's options agrees with %s" % ", ".join(args.programs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
