"""The window driver's count of a process tree's processor time (tests/support/window_driver.py tree_ticks and
ticks_between), which the at-rest benchmarks read: processes that end inside the window, and their own children
that ended before them, count with the rest of the tree. And its test of a process's end (is_gone), which the
window tests wait on before a next start with the same folders: a process whose first thread has ended while
another one still runs holds its descriptors (the display connection, the single-instance socket) and has not
ended.

Usage: window_driver_test.py
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import window_driver  # from the folder just put on the path

TICKS = os.sysconf("SC_CLK_TCK")
# A process that uses BUSY_S of processor time, then says on its output how much it and its ended children used.
BUSY = """import os, time
started = time.process_time()
while time.process_time() - started < %r:
    pass
times = os.times()
print(times.user + times.system + times.children_user + times.children_system, flush=True)
"""
# A child of the tree: starts a child of its own (BUSY) and waits for it, then is BUSY itself.
CHILD = """import subprocess, sys
subprocess.run([sys.executable, "-c", %r], stdout=subprocess.DEVNULL, check=True)
exec(%r)
"""
# The tree's root: on a line on its input, runs CHILDREN children one after another, each ended and reaped, prints
# the seconds they used, then waits for its input to close.
ROOT = """import subprocess, sys
sys.stdin.readline()
used = sum(float(subprocess.run([sys.executable, "-c", %r], capture_output=True, text=True, check=True).stdout)
           for _ in range(%d))
print(used, flush=True)
sys.stdin.read()
"""


class TreeTicksTest(unittest.TestCase):
    def test_children_that_ended_between_two_readings_count(self):
        busy = BUSY % 0.2
        children = 3
        root = subprocess.Popen(
            [sys.executable, "-c", ROOT % (CHILD % (busy, busy), children)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        try:
            before = window_driver.tree_ticks(root.pid)
            root.stdin.write("go\n")
            root.stdin.flush()
            used_s = float(root.stdout.readline())
            after = window_driver.tree_ticks(root.pid)
        finally:
            root.stdin.close()
            root.wait(timeout=60)
        total, each, ended = window_driver.ticks_between(before, after)
        self.assertEqual(set(each), {root.pid}, "no child is left at the second reading")
        # Each process's ticks are its time rounded down: a tick less for each of the six processes at most.
        self.assertGreaterEqual(ended, used_s * TICKS - 2 * children)
        self.assertGreaterEqual(used_s, children * 2 * 0.2)
        self.assertEqual(total, ended + each[root.pid])
        # Counted as before, with the processes alive at each reading only, the ended ones would be missing.
        self.assertLess(sum(own for own, _ in after.values()) - sum(own for own, _ in before.values()), ended)


# A process whose first thread ends while a second one still runs: the second blocks reading its input (without the
# interpreter's lock), then the first ends itself alone, the lock still held, so the second stays for good.
FIRST_THREAD_ENDS = """import ctypes, sys, threading
threading.Thread(target=lambda: sys.stdin.buffer.read(1)).start()
print("ready", flush=True)
ctypes.CDLL(None).pthread_exit(None)
"""


class ProcessEndTest(unittest.TestCase):
    def test_a_process_whose_other_thread_still_runs_has_not_ended(self):
        process = subprocess.Popen(
            [sys.executable, "-c", FIRST_THREAD_ENDS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        self.addCleanup(process.wait, 60)
        self.addCleanup(process.kill)
        self.assertEqual(process.stdout.readline(), "ready\n")
        first_thread_ended = lambda: getattr(window_driver.process_now(process.pid), "state", None) == "Z"
        self.assertTrue(window_driver.wait_until(first_thread_ended, timeout=60))
        self.assertFalse(window_driver.is_gone(process.pid), "its second thread still runs, its input still open")
        os.kill(process.pid, signal.SIGKILL)
        self.assertTrue(window_driver.wait_until(lambda: window_driver.is_gone(process.pid), timeout=60))
        self.assertEqual(process.wait(timeout=60), -signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
