# The Debian packages that `make deps` (deps/install.sh) finds missing, read from the real package database.
add_test(NAME deps_install
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/deps/test_deps_install.py
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(deps_install PROPERTIES TIMEOUT 300 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
