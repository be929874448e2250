"""Runs one share of a pytest file's tests, so that ctest can run the shares of a long file side by side.

    pytest_shard.py I/N [pytest arguments...]

collects as pytest does and keeps every N-th test from the I-th on (1 <= I <= N), in the order pytest collected them:
the N shares of one file hold each of its tests exactly once, and a test added to the file lands in one of them
without any list to keep. A share that is left with no test fails (pytest's own "no tests ran").
"""
import os
import sys

import pytest


class Shard:
    def __init__(self, index, count):
        self.index, self.count = index, count

    def pytest_collection_modifyitems(self, config, items):
        kept = [item for position, item in enumerate(items) if position % self.count == self.index - 1]
        left = [item for position, item in enumerate(items) if position % self.count != self.index - 1]
        if left:
            config.hook.pytest_deselected(items=left)
        items[:] = kept

    def pytest_report_header(self, config):
        return "share %d of %d of the collected tests" % (self.index, self.count)


def main(argv):
    # As under `python3 -m pytest`: the working folder, not this script's, leads the module search path.
    sys.path[0] = os.getcwd()
    usage = "usage: pytest_shard.py I/N [pytest arguments...]"
    try:
        index, count = (int(part) for part in argv[1].split("/"))
    except (IndexError, ValueError):
        sys.exit(usage)
    if not 1 <= index <= count:
        sys.exit(usage)
    return pytest.main(argv[2:], plugins=[Shard(index, count)])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
