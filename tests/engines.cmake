# The engines' installer behind `make deps` (deps/engines.py) on a loopback package index that serves the engines'
# stand-ins (tests/fakes/package_index.py), and without any index. Needs the executable for its runtime self-test.
add_test(NAME engines_install
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/deps/test_engines_install.py
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(engines_install PROPERTIES TIMEOUT 1200
  ENVIRONMENT "RV_BINARY_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
