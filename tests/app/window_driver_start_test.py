"""The window driver's start of the application (tests/support/window_driver.py), with the real application under
Xvfb: a start whose automation port another program took in the meantime (the application runs without one and
the driver would wait for it forever) is ended and made again on a new port, and the restart is noted for
`make test` to show.

Usage: window_driver_start_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import os
import shutil
import socket
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import window_driver  # the shared real-window driver

APPLICATION = None


class DriverStartTest(unittest.TestCase):
    def test_a_start_that_lost_its_automation_port_is_made_again_and_noted(self):
        root = tempfile.mkdtemp(prefix="reelvane-driver-start-")
        self.addCleanup(shutil.rmtree, root, True)
        # Another program holds a port; the first start of the application is handed that one.
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        self.addCleanup(holder.close)
        first = os.path.join(root, "first-start")
        wrapper = os.path.join(root, "reelvane")
        with open(wrapper, "w") as out:
            out.write(
                '#!/bin/sh\nif [ ! -e "%s" ]; then\n  : > "%s"\n  WEBKIT_INSPECTOR_SERVER=127.0.0.1:%d\n'
                '  export WEBKIT_INSPECTOR_SERVER\nfi\nexec "%s" "$@"\n'
                % (first, first, holder.getsockname()[1], APPLICATION)
            )
        os.chmod(wrapper, 0o755)
        window_driver.EXECUTABLE = wrapper
        binary_dir = os.path.join(root, "build")
        os.environ["RV_BINARY_DIR"] = binary_dir  # the note goes to this run's own retries.log

        driver = window_driver.Driver(window_driver.private_session_env(os.path.join(root, "session")))
        self.addCleanup(driver.close)
        driver.wait_for_interface()
        self.assertTrue(os.path.exists(first))
        with open(os.path.join(binary_dir, "Testing", "retries.log")) as log:
            notes = log.read().splitlines()
        self.assertEqual(len(notes), 1, notes)
        self.assertIn("window_driver_start_test.py: the application could not open its automation port (", notes[0])
        self.assertIn("Address already in use", notes[0])


if __name__ == "__main__":
    APPLICATION = window_driver.executable_from_argv("usage: window_driver_start_test.py <path to reelvane>")
    unittest.main()
