# Embeds the scripts/ tree into rv_core (src/core/embedded_tree.h). The build generates the source again when a file
# under scripts/ changes; adding or removing one makes it configure again first, which finds the new list.
# Folders in RV_SCRIPT_OVERLAYS (generated while configuring, cmake/captions.cmake) are merged into the tree.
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
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${RV_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/embed_tree.py ${root} ${output} ${tree_function} ${stamp_function}
            ${ARGN}
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_tree.py ${CMAKE_SOURCE_DIR}/cmake/generated_file.py
    COMMENT "Embedding ${root}"
    VERBATIM)
  # The command's rule belongs to this folder's targets: a target of another folder (the tests') builds the source
  # through this one.
  add_custom_target(${tree_function}_source DEPENDS ${output})
  add_dependencies(${target} ${tree_function}_source)
  target_sources(${target} PRIVATE ${output})
endfunction()

rv_embed_tree(rv_core ${CMAKE_SOURCE_DIR}/scripts ${CMAKE_BINARY_DIR}/generated/embedded_scripts.cpp
  embedded_scripts_root embedded_scripts_build_stamp ${RV_SCRIPT_OVERLAYS})
# The declarations that the native side and the interface share, turned by the build into the C++ headers of their
# constants (build/generated/core) and into the interface's typed forms (ui/src/bridge, beside the modules of
# cmake/interface_types.cmake and kept in the tree like them, for the interface's own tools that run without a native
# build). Each generator runs again when its declaration or its code changes, and writes only what changed; a
# hand-edited or checked-out interface file is written again too, since each is among its command's inputs.
# tests/scripts/test_worker_statuses.py and test_native_events.py fail while the tree's files differ from what the
# generators make.
set(RV_WORKER_STATUSES ${CMAKE_SOURCE_DIR}/scripts/worker_statuses.json)
set(RV_NATIVE_EVENTS ${CMAKE_SOURCE_DIR}/src/core/native_events.json)
set(RV_GENERATOR_COMMON ${CMAKE_SOURCE_DIR}/cmake/generated_file.py)
set(RV_DECLARATION_HEADERS "")
# build/generated/<header> from the declarations (ARGN) by cmake/<generator>.py's C++ form.
function(rv_declaration_header generator header)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/generated/${header}
    COMMAND ${RV_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/${generator}.py cpp ${ARGN} ${CMAKE_BINARY_DIR}/generated/${header}
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/${generator}.py ${RV_GENERATOR_COMMON}
    COMMENT "Generating ${header} (cmake/${generator}.py)"
    VERBATIM)
  set(RV_DECLARATION_HEADERS ${RV_DECLARATION_HEADERS} ${CMAKE_BINARY_DIR}/generated/${header} PARENT_SCOPE)
endfunction()
# The status lines each worker declares, as C++ constants for the relays (#include "core/worker_statuses.h").
rv_declaration_header(worker_statuses core/worker_statuses.h ${RV_WORKER_STATUSES})
# The name forms of the partial files that workers write beside their outputs, as C++ constants for the application
# (#include "core/partial_files.h").
rv_declaration_header(partial_files core/partial_files.h ${CMAKE_SOURCE_DIR}/scripts/partial_files.json)
# The events the native side sends to the interface, as C++ constants for their senders (#include
# "core/native_events.h").
rv_declaration_header(native_events core/native_events.h ${RV_NATIVE_EVENTS} ${RV_WORKER_STATUSES})
# The product mark as the window paints it (#include "app/product_mark.h"), read from its one drawing, the icon
# that the page serves and draws in itself (ui/public/reelvane-icon.svg, ui/src/components/ProductMark.tsx).
rv_declaration_header(product_mark app/product_mark.h ${CMAKE_SOURCE_DIR}/ui/public/reelvane-icon.svg)
# The interface's forms of both: the workers' line types (workerStatuses.ts) and each event's name and payload
# (nativeEvents.ts). The build folder keeps a copy of each, replaced only when the file changed: what the interface
# package waits for (cmake/ui_package.cmake), so that it is built again only when one of them did.
set(RV_BRIDGE ${CMAKE_SOURCE_DIR}/ui/src/bridge)
set(RV_BRIDGE_COPIES ${CMAKE_BINARY_DIR}/generated/bridge/workerStatuses.ts
    ${CMAKE_BINARY_DIR}/generated/bridge/nativeEvents.ts)
add_custom_command(
  OUTPUT ${RV_BRIDGE_COPIES}
  COMMAND ${RV_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/worker_statuses.py ts ${RV_WORKER_STATUSES}
          ${RV_BRIDGE}/workerStatuses.ts
  COMMAND ${RV_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/native_events.py ts ${RV_NATIVE_EVENTS} ${RV_WORKER_STATUSES}
          ${RV_BRIDGE}/nativeEvents.ts
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${RV_BRIDGE}/workerStatuses.ts ${RV_BRIDGE}/nativeEvents.ts
          ${CMAKE_BINARY_DIR}/generated/bridge
  DEPENDS ${RV_WORKER_STATUSES} ${RV_NATIVE_EVENTS} ${CMAKE_SOURCE_DIR}/cmake/worker_statuses.py
          ${CMAKE_SOURCE_DIR}/cmake/native_events.py ${RV_GENERATOR_COMMON} ${RV_BRIDGE}/workerStatuses.ts
          ${RV_BRIDGE}/nativeEvents.ts
  COMMENT "Writing the interface's types of the worker lines and the native events (ui/src/bridge)"
  VERBATIM)
# Every target that compiles against the subsystems (they all link rv_common) waits for the headers.
add_custom_target(rv_declarations DEPENDS ${RV_DECLARATION_HEADERS} ${RV_BRIDGE_COPIES})
add_dependencies(rv_common rv_declarations)

# The script store's tests embed a small fixture tree of their own, once the test targets exist.
function(rv_embed_test_fixture)
  if(TARGET test_core)
    rv_embed_tree(test_core ${CMAKE_SOURCE_DIR}/tests/core/fixtures/embedded
      ${CMAKE_BINARY_DIR}/generated/embedded_fixture.cpp embedded_fixture_root embedded_fixture_build_stamp)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL rv_embed_test_fixture)
