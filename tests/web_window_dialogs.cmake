# The page's dialogs closing with the page's process run a real web view and need a display: run that test once more
# under Xvfb so that it never passes by skipping (tests/platform/web_window_dialogs_test.cpp). It takes a slot of the
# desktop, as the real-window tests do. GTK and the web view keep their files in the test's own folders.
add_test(NAME web_window_dialogs_under_xvfb
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/xvfb.sh $<TARGET_FILE:test_platform> --gtest_filter=WebWindowDialogs.*)
set_tests_properties(web_window_dialogs_under_xvfb PROPERTIES TIMEOUT 600 RESOURCE_GROUPS ${RV_DESKTOP_SLOT}
  ENVIRONMENT "NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory" FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
# The page collector loaded into the web view's process (tests/platform/page_collector_test.cpp): it collects when the
# application asks and leaves any other message unhandled. A real web view, under Xvfb, on a slot of the desktop.
add_dependencies(test_platform rv_page_collector)
add_test(NAME page_collector_under_xvfb
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/xvfb.sh $<TARGET_FILE:test_platform> --gtest_filter=PageCollector.*)
set_tests_properties(page_collector_under_xvfb PROPERTIES TIMEOUT 600 RESOURCE_GROUPS ${RV_DESKTOP_SLOT}
  ENVIRONMENT "NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;RV_BINARY_DIR=${CMAKE_BINARY_DIR}"
  FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
