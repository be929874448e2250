# The clipboard test needs a display: run it once more under Xvfb so that it never passes by skipping.
add_test(NAME clipboard_under_xvfb
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/xvfb.sh $<TARGET_FILE:test_platform> --gtest_filter=Clipboard.*)
# GTK writes its settings cache under XDG_CACHE_HOME: keep it inside the build folder, not the user's home.
set_tests_properties(clipboard_under_xvfb PROPERTIES TIMEOUT 300
  ENVIRONMENT "NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/cache;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config"
  FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED")
