# The interface's suites, run through npm in ui/ (make deps installs its packages with npm ci):
# the type check, the lint (ui/eslint.config.js), the unit tests (vitest, jsdom) and the page tests (the built
# package in Debian's chromium).
set(RV_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
if(EXISTS ${RV_UI_DIR}/package.json)
  find_program(RV_NPM npm)
  if(NOT RV_NPM)
    # Registered all the same, so that a machine without npm fails these tests instead of skipping them.
    set(RV_NPM npm)
  endif()
  find_program(RV_NODE node)
  if(NOT RV_NODE)
    set(RV_NODE node)
  endif()
  set(RV_UI_ENV "NO_COLOR=1;FORCE_COLOR=0")
  foreach(suite IN ITEMS typecheck lint)
    add_test(NAME ui_${suite} COMMAND ${RV_NPM} run --silent ${suite} WORKING_DIRECTORY ${RV_UI_DIR})
    set_tests_properties(ui_${suite} PROPERTIES TIMEOUT 1800 COST 60 ENVIRONMENT "${RV_UI_ENV}")
  endforeach()

  # The unit tests in shards that ctest runs side by side (vitest's own split of the files, stable for a given set
  # of files), each in one worker: ui_unit.1of3 ... Every file is in exactly one shard.
  set(RV_UI_UNIT_SHARDS 3)
  foreach(shard RANGE 1 ${RV_UI_UNIT_SHARDS})
    set(name ui_unit.${shard}of${RV_UI_UNIT_SHARDS})
    add_test(NAME ${name}
      COMMAND ${RV_NPM} run --silent test:unit -- --shard=${shard}/${RV_UI_UNIT_SHARDS} --maxWorkers=1
      WORKING_DIRECTORY ${RV_UI_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800 COST 60 ENVIRONMENT "${RV_UI_ENV}")
  endforeach()

  # The page tests: the packages they load are built once (ui_e2e_packages, a fixture that any page-test entry run
  # alone brings along), then each file of ui/tests/e2e is its own entry, ui_e2e.<file name without .test.ts>
  # (ui_e2e.sub.name for ui/tests/e2e/sub/name.test.ts), so that a new file is one more entry.
  set(RV_UI_PACKAGES ${CMAKE_BINARY_DIR}/ui-e2e-packages)
  add_test(NAME ui_e2e_packages COMMAND ${RV_NODE} tests/e2e/packages.mjs ${RV_UI_PACKAGES}
    WORKING_DIRECTORY ${RV_UI_DIR})
  set_tests_properties(ui_e2e_packages PROPERTIES TIMEOUT 600 COST 1000 FIXTURES_SETUP ui_e2e_packages
    ENVIRONMENT "${RV_UI_ENV}")
  file(GLOB_RECURSE RV_UI_E2E_FILES CONFIGURE_DEPENDS ${RV_UI_DIR}/tests/e2e/*.test.ts)
  foreach(file IN LISTS RV_UI_E2E_FILES)
    file(RELATIVE_PATH relative ${RV_UI_DIR} ${file})
    file(RELATIVE_PATH name ${RV_UI_DIR}/tests/e2e ${file})
    string(REGEX REPLACE "\\.test\\.ts$" "" name "${name}")
    string(REPLACE "/" "." name "${name}")
    # vitest takes the path as a filter on the files' paths: with its folder it names this file only.
    add_test(NAME ui_e2e.${name} COMMAND ${RV_NPM} run --silent test:e2e -- ${relative} WORKING_DIRECTORY ${RV_UI_DIR})
    set_tests_properties(ui_e2e.${name} PROPERTIES TIMEOUT 1200 COST 80 FIXTURES_REQUIRED ui_e2e_packages
      ENVIRONMENT "${RV_UI_ENV};REELVANE_UI_E2E_PACKAGES=${RV_UI_PACKAGES}")
  endforeach()
endif()
