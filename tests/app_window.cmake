# The real application window under Xvfb, driven through WebKitWebDriver (tests/app/window_test.py).
# Registered unconditionally: a machine without xvfb-run or WebKitWebDriver fails it instead of skipping it.
add_test(NAME app_window
  COMMAND xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/app/window_test.py
          $<TARGET_FILE:reelvane>)
set_tests_properties(app_window PROPERTIES TIMEOUT 900
  ENVIRONMENT "RV_BINARY_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
