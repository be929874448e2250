"""How busy the machine is, for tests that hand time limits to the code under test."""

import os


def time_scale():
    """How much slower than an idle machine this one runs now: RV_TEST_TIME_SCALE when set, else the load average
    over the last minute per online core (at least 1, at most 10). Limits that a test hands to the code under test
    (a stand-in that must print before a watchdog fires, an installer's time limit) grow with it."""
    try:
        value = float(os.environ.get("RV_TEST_TIME_SCALE", ""))
        if value >= 1:
            return value
    except ValueError:
        pass
    return min(max(os.getloadavg()[0] / (os.cpu_count() or 1), 1.0), 10.0)
