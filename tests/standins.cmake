# `make run`'s stand-ins (tests/support/standins.py) with damaged accounts kept from an earlier run: they start with
# no accounts and say so (tests/accounts/test_standins.py). Needs node and the Auth emulator (deps/standins).
add_test(NAME standins
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/accounts/test_standins.py
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
# It starts the emulator eighteen times: beside a window test, whose own emulator must answer the page in time, it
# would take that test's processors, so it takes the whole desktop (every slot of the window tests) and runs when
# no window test does.
set_tests_properties(standins PROPERTIES TIMEOUT 900 RESOURCE_GROUPS ${RV_WHOLE_DESKTOP} COST ${RV_WINDOW_COST}
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
