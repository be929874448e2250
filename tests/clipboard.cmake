# The clipboard test needs a display: run it once more under Xvfb so that it never passes by skipping.
add_test(NAME clipboard_under_xvfb
  COMMAND xvfb-run -a $<TARGET_FILE:test_platform> --gtest_filter=Clipboard.*)
set_tests_properties(clipboard_under_xvfb PROPERTIES TIMEOUT 300 ENVIRONMENT "NO_AT_BRIDGE=1"
  FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
