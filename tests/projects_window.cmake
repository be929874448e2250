# Projects and crash recovery in the real application window (tests/projects/window_projects_test.py), on the
# shared real-window driver of tests/support. Like that suite, it fails rather than skips on a machine without
# Xvfb or WebKitWebDriver.
rv_add_window_test(projects_window projects/window_projects_test.py)
