# The page's dialogs closing with the page's process run a real web view and need a display: run that test once more
# under Xvfb so that it never passes by skipping (tests/platform/web_window_dialogs_test.cpp). It takes a slot of the
# desktop, as the real-window tests do. GTK and the web view keep their files in the test's own folders.
add_test(NAME web_window_dialogs_under_xvfb
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/xvfb.sh $<TARGET_FILE:test_platform> --gtest_filter=WebWindowDialogs.*)
set_tests_properties(web_window_dialogs_under_xvfb PROPERTIES TIMEOUT 600 RESOURCE_GROUPS ${RV_DESKTOP_SLOT}
  ENVIRONMENT "NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory" FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
