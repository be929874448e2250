# The clip editor's data and the diagnostics in the real application window (tests/model/window_edit_data_test.py),
# on the shared real-window driver of tests/app. Fails rather than skips without Xvfb or WebKitWebDriver.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/app/window_test.py)
  add_test(NAME edit_data_window
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/xvfb.sh -s "-screen 0 1600x1000x24" /usr/bin/python3
            ${CMAKE_CURRENT_SOURCE_DIR}/model/window_edit_data_test.py $<TARGET_FILE:reelvane>)
  set_tests_properties(edit_data_window PROPERTIES TIMEOUT 900
    ENVIRONMENT "RV_BINARY_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endif()
