# Projects and crash recovery in the real application window (tests/projects/window_projects_test.py), on the
# shared real-window driver of tests/app. Like that suite, it fails rather than skips on a machine without
# Xvfb or WebKitWebDriver.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/app/window_test.py)
  rv_add_window_test(projects_window projects/window_projects_test.py)
endif()
