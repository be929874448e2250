# The engines' installer behind `make deps` (deps/engines.py) on a loopback package index that serves the engines'
# stand-ins (tests/fakes/package_index.py), and without any index. Needs the executable for its runtime self-test.
# Its tests build wheels and environments one after another, and one waits out the installer's time limit: two
# shares of the file (tests/support/pytest_shard.py), engines_install.1of2 and .2of2, run side by side.
set(RV_ENGINES_SHARDS 2)
foreach(shard RANGE 1 ${RV_ENGINES_SHARDS})
  set(name engines_install.${shard}of${RV_ENGINES_SHARDS})
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/support/pytest_shard.py ${shard}/${RV_ENGINES_SHARDS}
            -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/deps/test_engines_install.py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1200 COST 100
    ENVIRONMENT "RV_BINARY_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endforeach()
