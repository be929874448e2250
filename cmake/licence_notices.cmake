# The third-party licence notices lie in the application's resource folder, the executable's own folder.
configure_file(${CMAKE_SOURCE_DIR}/resources/third-party-licenses.txt ${CMAKE_BINARY_DIR}/third-party-licenses.txt
               COPYONLY)
