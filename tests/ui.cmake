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
  foreach(suite IN ITEMS typecheck lint test:unit test:e2e)
    string(REPLACE "test:" "" name ${suite})
    add_test(NAME ui_${name} COMMAND ${RV_NPM} run --silent ${suite} WORKING_DIRECTORY ${RV_UI_DIR})
    set_tests_properties(ui_${name} PROPERTIES TIMEOUT 1800 ENVIRONMENT "NO_COLOR=1;FORCE_COLOR=0")
  endforeach()
endif()
