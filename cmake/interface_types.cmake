# rv_interface_types writes the interface's typed forms of the native declarations (the command list, the shell's
# event payloads; src/app/interface_types.h) into a folder, ui/src/bridge in the tree:
#   build/rv_interface_types ui/src/bridge
# tests/app/interface_types_test.cpp fails while the tree's files differ from what it would write.
add_executable(rv_interface_types ${CMAKE_SOURCE_DIR}/cmake/interface_types.cpp)
rv_link_all(rv_interface_types)
