# Clip finding in the real application window (tests/ai/window_clip_finding_test.py), on the shared real-window
# driver of tests/app, with the fake providers of tests/fakes. Fails rather than skips without Xvfb or
# WebKitWebDriver.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/app/window_test.py)
  rv_add_window_test(clip_finding_window ai/window_clip_finding_test.py)
endif()
