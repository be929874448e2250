"""Where a window test's wall time goes: with REELVANE_WINDOW_STEP_TIMES naming a file, every line of the test
script (and of the shared window steps) is timed as it runs, nested calls counted in the line that made them, and
at the end the file gets the lines that took longest, each with its count of runs and seconds, beside the run's
wall time and the processor time of the processes it waited for (the application, its web engine and the driver,
once they have ended).

    REELVANE_WINDOW_STEP_TIMES=/tmp/home.txt ctest --test-dir build -R '^home_window$'
"""
import atexit
import collections
import os
import sys
import time

SHOWN_LINES = 30  # the longest lines of each part written out
TIMED_FILES = ("window_steps.py", "window_driver.py")  # shared steps timed beside the test script


def start(script):
    """Times the lines of `script` (a path) and of the shared steps from now on, when REELVANE_WINDOW_STEP_TIMES
    names a file to write the table to; does nothing otherwise."""
    target = os.environ.get("REELVANE_WINDOW_STEP_TIMES")
    if not target:
        return
    script = os.path.realpath(script)
    here = os.path.dirname(os.path.realpath(__file__))
    timed = {script} | {os.path.join(here, name) for name in TIMED_FILES}
    spent = collections.defaultdict(float)  # (file, line) -> wall seconds of its runs, nested calls included
    runs = collections.Counter()
    began = time.monotonic()

    def calls(frame, event, _argument):
        if event == "call" and os.path.realpath(frame.f_code.co_filename) in timed and frame.f_code.co_name[0] != "<":
            return timed_frame(frame)
        return None

    marks = {}  # id(frame) -> (its current line, when it started there)

    def timed_frame(frame):
        def tracer(frame, event, _argument):
            now = time.monotonic()
            earlier = marks.get(id(frame))
            if earlier is not None:
                spent[earlier[0]] += now - earlier[1]
            where = (os.path.basename(frame.f_code.co_filename), frame.f_lineno, frame.f_code.co_name)
            if event == "line":
                runs[where] += 1
            if event == "return":
                marks.pop(id(frame), None)
            else:
                marks[id(frame)] = (where, now)
            return tracer

        return tracer

    def report():
        sys.settrace(None)
        wall = time.monotonic() - began
        times = os.times()
        children = times.children_user + times.children_system
        with open(target, "a") as out:
            out.write(
                "%s: %.1f s wall, %.1f s processor in the processes it waited for, %.1f s its own\n"
                % (os.path.basename(script), wall, children, times.user + times.system)
            )
            # A calling line holds the time of the lines it called: the test's own lines first, then the steps.
            ranked = sorted(spent.items(), key=lambda item: -item[1])
            own = os.path.basename(script)
            for title, chosen in (
                ("the test's lines", [entry for entry in ranked if entry[0][0] == own]),
                ("the shared steps' lines", [entry for entry in ranked if entry[0][0] != own]),
            ):
                out.write(" %s:\n" % title)
                for (name, line, function), seconds in chosen[:SHOWN_LINES]:
                    out.write(
                        "  %7.1f s  %4dx  %s:%d %s\n" % (seconds, runs[(name, line, function)], name, line, function)
                    )

    sys.settrace(calls)
    atexit.register(report)
