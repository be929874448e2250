# The interface's typed forms of the native declarations (the command list, the shell's event payloads;
# src/app/interface_types.h), written by rv_interface_types into ui/src/bridge, where they are kept in the tree for
# the interface's own tools (type check, unit and page tests) that run without a native build. The build runs it
# before it builds the interface (cmake/ui_package.cmake), so the embedded interface always has the native side's
# types; on a checkout whose files are current it writes nothing. ui/.prettierignore lists the files as generated, and
# tests/app/interface_types_test.cpp fails while the tree's files differ from what the native side generates.
#
# The generator links the subsystems without the embedded interface package (rv_ui_package), which it comes before.
add_executable(rv_interface_types ${CMAKE_SOURCE_DIR}/cmake/interface_types.cpp)
rv_link_subsystems(rv_interface_types)
set(RV_INTERFACE_TYPES_STAMP ${CMAKE_BINARY_DIR}/generated/interface_types.stamp)
add_custom_command(
  OUTPUT ${RV_INTERFACE_TYPES_STAMP}
  COMMAND rv_interface_types ${CMAKE_SOURCE_DIR}/ui/src/bridge ${RV_INTERFACE_TYPES_STAMP}
  DEPENDS rv_interface_types
  COMMENT "Writing the interface's types of the native declarations (ui/src/bridge)"
  VERBATIM)
