# `make run` builds only the application and its runtime folder, `make test` everything (tests/make_targets_test.py
# reads what each goal would build in this build folder; nothing is built).
add_test(NAME make_targets
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/make_targets_test.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(make_targets PROPERTIES TIMEOUT 600 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
