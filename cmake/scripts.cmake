# Embeds the scripts/ tree into rv_core (src/core/embedded_tree.h). The source is generated while configuring;
# adding, removing or editing a file under scripts/ makes the next build configure again and regenerate it.
# Folders in RV_SCRIPT_OVERLAYS (generated while configuring) are merged into the tree.
# The generators run under Debian's interpreter, as every other script of the build and the tests does: whichever
# python3 comes first on PATH may be a version manager's wrapper, which costs seconds a start.
set(RV_PYTHON /usr/bin/python3)

function(rv_embed_tree target root output tree_function stamp_function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${root}/*)
  foreach(overlay IN LISTS ARGN)
    file(GLOB_RECURSE overlay_files ${overlay}/*)
    list(APPEND files ${overlay_files})
  endforeach()
  list(FILTER files EXCLUDE REGEX "/__pycache__/|\\.py[co]$")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_tree.py ${CMAKE_SOURCE_DIR}/cmake/generated_file.py)
  execute_process(
    COMMAND ${RV_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/embed_tree.py
            ${root} ${output} ${tree_function} ${stamp_function} ${ARGN}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "embedding ${root} failed")
  endif()
  target_sources(${target} PRIVATE ${output})
endfunction()

rv_embed_tree(rv_core ${CMAKE_SOURCE_DIR}/scripts ${CMAKE_BINARY_DIR}/generated/embedded_scripts.cpp
  embedded_scripts_root embedded_scripts_build_stamp ${RV_SCRIPT_OVERLAYS})
# The status lines each worker declares in scripts/worker_statuses.json, as C++ constants for the relays
# (#include "core/worker_statuses.h"). Regenerated whenever the declaration changes, like the tree above.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/core)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/worker_statuses.json ${CMAKE_SOURCE_DIR}/cmake/worker_statuses.py
  ${CMAKE_SOURCE_DIR}/cmake/generated_file.py)
execute_process(
  COMMAND ${RV_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/worker_statuses.py cpp
          ${CMAKE_SOURCE_DIR}/scripts/worker_statuses.json ${CMAKE_BINARY_DIR}/generated/core/worker_statuses.h
  RESULT_VARIABLE worker_statuses_result)
if(NOT worker_statuses_result EQUAL 0)
  message(FATAL_ERROR "generating core/worker_statuses.h from scripts/worker_statuses.json failed")
endif()
# The name forms of the partial files that workers write beside their outputs, declared once in
# scripts/partial_files.json, as C++ constants for the application (#include "core/partial_files.h").
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/partial_files.json ${CMAKE_SOURCE_DIR}/cmake/partial_files.py)
execute_process(
  COMMAND ${RV_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/partial_files.py cpp
          ${CMAKE_SOURCE_DIR}/scripts/partial_files.json ${CMAKE_BINARY_DIR}/generated/core/partial_files.h
  RESULT_VARIABLE partial_files_result)
if(NOT partial_files_result EQUAL 0)
  message(FATAL_ERROR "generating core/partial_files.h from scripts/partial_files.json failed")
endif()
# The events the native side sends to the interface, declared once in src/core/native_events.json, as C++
# constants for their senders (#include "core/native_events.h"); the interface's form is ui/src/bridge/nativeEvents.ts.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/core/native_events.json ${CMAKE_SOURCE_DIR}/cmake/native_events.py)
execute_process(
  COMMAND ${RV_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/native_events.py cpp
          ${CMAKE_SOURCE_DIR}/src/core/native_events.json ${CMAKE_SOURCE_DIR}/scripts/worker_statuses.json
          ${CMAKE_BINARY_DIR}/generated/core/native_events.h
  RESULT_VARIABLE native_events_result)
if(NOT native_events_result EQUAL 0)
  message(FATAL_ERROR "generating core/native_events.h from src/core/native_events.json failed")
endif()

# The script store's tests embed a small fixture tree of their own, once the test targets exist.
function(rv_embed_test_fixture)
  if(TARGET test_core)
    rv_embed_tree(test_core ${CMAKE_SOURCE_DIR}/tests/core/fixtures/embedded
      ${CMAKE_BINARY_DIR}/generated/embedded_fixture.cpp embedded_fixture_root embedded_fixture_build_stamp)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL rv_embed_test_fixture)
