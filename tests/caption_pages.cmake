# The caption pages in headless Chromium (tests/render/caption_pages.test.mjs), run by node's test runner with
# playwright-core from ui/node_modules.
find_program(RV_NODE node)
if(NOT RV_NODE)
  set(RV_NODE node)  # registered all the same, so a machine without node fails instead of skipping
endif()
add_test(NAME caption_pages
  COMMAND ${RV_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/render/caption_pages.test.mjs)
set_tests_properties(caption_pages PROPERTIES TIMEOUT 600
  ENVIRONMENT "RV_SOURCE_DIR=${CMAKE_SOURCE_DIR};RV_BINARY_DIR=${CMAKE_BINARY_DIR};NO_COLOR=1")
