# Projects and crash recovery in the real application window (tests/projects/window_projects_test.py), on the
# shared real-window driver of tests/app. Like that suite, it fails rather than skips on a machine without
# Xvfb or WebKitWebDriver.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/app/window_test.py)
  add_test(NAME projects_window
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/xvfb.sh -s "-screen 0 1600x1000x24" /usr/bin/python3
            ${CMAKE_CURRENT_SOURCE_DIR}/projects/window_projects_test.py $<TARGET_FILE:reelvane>)
  set_tests_properties(projects_window PROPERTIES TIMEOUT 900
    ENVIRONMENT "RV_BINARY_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endif()
