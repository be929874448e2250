"""Runs one share of a GoogleTest executable's tests in one process, so that ctest can run the shares side by side.

    gtest_share.py I/N executable [arguments...]

lists the executable's tests (--gtest_list_tests) and runs it once with a --gtest_filter of every N-th test from the
I-th on (1 <= I <= N), in the order it listed them: the N shares hold each test exactly once, and a test added lands
in one of them without any list to keep. GoogleTest's own sharding variables would do the same but are inherited by
the children that tests start from the executable itself (a test run again under a private D-Bus session, the
application's stand-in worker), which would then run only a share of what they were asked for.
"""
import os
import subprocess
import sys


def listed_tests(executable):
    listing = subprocess.run([executable, "--gtest_list_tests"], capture_output=True, text=True, check=True).stdout
    names, suite = [], None
    for line in listing.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        name = line.split("#")[0].strip()
        if line.startswith(" "):
            names.append(suite + name)
        else:
            suite = name  # "Suite." (a parameterised one: "Prefix/Suite.")
    return names


def main(argv):
    usage = "usage: gtest_share.py I/N executable [arguments...]"
    try:
        index, count = (int(part) for part in argv[1].split("/"))
        executable = argv[2]
    except (IndexError, ValueError):
        sys.exit(usage)
    if not 1 <= index <= count:
        sys.exit(usage)
    share = [name for position, name in enumerate(listed_tests(executable)) if position % count == index - 1]
    if not share:
        sys.exit("share %d of %d of %s holds no test" % (index, count, executable))
    sys.stdout.flush()
    os.execv(executable, [executable, "--gtest_filter=" + ":".join(share)] + argv[3:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
