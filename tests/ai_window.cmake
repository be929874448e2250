# Clip finding in the real application window (tests/ai/window_clip_finding_test.py), on the shared real-window
# driver of tests/support, with the fake providers of tests/fakes. Fails rather than skips without Xvfb or
# WebKitWebDriver.
rv_add_window_test(clip_finding_window ai/window_clip_finding_test.py)
