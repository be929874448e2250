# The clip editor's data and the diagnostics in the real application window (tests/model/window_edit_data_test.py),
# on the shared real-window driver of tests/app. Fails rather than skips without Xvfb or WebKitWebDriver.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/app/window_test.py)
  rv_add_window_test(edit_data_window model/window_edit_data_test.py)
endif()
