# The clip editor's data and the diagnostics in the real application window (tests/model/window_edit_data_test.py),
# on the shared real-window driver of tests/support. Fails rather than skips without Xvfb or WebKitWebDriver.
rv_add_window_test(edit_data_window model/window_edit_data_test.py)
