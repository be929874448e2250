# The interface package inside the executable: builds ui/ with npm into the build folder (after rv_interface_types
# and the declarations' generators have written the native side's types into it, cmake/interface_types.cmake and
# cmake/scripts.cmake), then the generator rv_embed_files turns every built file into a Brotli-compressed entry of a
# generated source, the library rv_ui_package
# (app::ui_package_files), which rv_link_all links into the application, the tests and the benchmarks.
pkg_check_modules(RV_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(rv_embed_files ${CMAKE_SOURCE_DIR}/cmake/embed_files.cpp)
target_link_libraries(rv_embed_files PRIVATE PkgConfig::RV_BROTLI_ENC)

set(RV_UI_SOURCE_DIR ${CMAKE_SOURCE_DIR}/ui)
set(RV_UI_PACKAGE_CPP ${CMAKE_BINARY_DIR}/generated/ui_package.cpp)
find_program(RV_NPM_PROGRAM npm)
if(NOT RV_NPM_PROGRAM)
  set(RV_NPM_PROGRAM npm)
endif()
file(GLOB_RECURSE RV_UI_INPUTS CONFIGURE_DEPENDS ${RV_UI_SOURCE_DIR}/src/* ${RV_UI_SOURCE_DIR}/public/*)
list(FILTER RV_UI_INPUTS EXCLUDE REGEX "\\.test\\.[jt]sx?$")
foreach(extra IN ITEMS index.html package.json package-lock.json vite.config.ts tsconfig.json)
  if(EXISTS ${RV_UI_SOURCE_DIR}/${extra})
    list(APPEND RV_UI_INPUTS ${RV_UI_SOURCE_DIR}/${extra})
  endif()
endforeach()
set(RV_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
  COMMAND ${RV_NPM_PROGRAM} run --silent build -- --outDir ${RV_UI_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
  WORKING_DIRECTORY ${RV_UI_SOURCE_DIR}
  DEPENDS ${RV_UI_INPUTS} ${RV_INTERFACE_TYPES_STAMP} ${RV_BRIDGE_COPIES}
  COMMENT "Building the interface package (npm run build; run `make deps` first)"
  VERBATIM)
set(RV_UI_DEPENDS ${CMAKE_BINARY_DIR}/ui-dist.stamp)

add_custom_command(
  OUTPUT ${RV_UI_PACKAGE_CPP}
  COMMAND rv_embed_files ${RV_UI_DIST} ${RV_UI_PACKAGE_CPP}
  DEPENDS rv_embed_files ${RV_UI_DEPENDS}
  COMMENT "Embedding the interface package"
  VERBATIM)
add_library(rv_ui_package STATIC ${RV_UI_PACKAGE_CPP})
target_link_libraries(rv_ui_package PUBLIC rv_common)
