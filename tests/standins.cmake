# `make run`'s stand-ins (tests/support/standins.py) with damaged accounts kept from an earlier run: they start with
# no accounts and say so (tests/accounts/test_standins.py). Needs node and the Auth emulator (deps/standins).
add_test(NAME standins
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/accounts/test_standins.py
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(standins PROPERTIES TIMEOUT 900 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
