# The generated part of the caption templates folder (pages, GSAP, display fonts; see cmake/caption_assets.py),
# made while configuring from src/render/caption_pages and the npm packages of deps/caption-runtime, and
# embedded with scripts/ (cmake/scripts.cmake picks up RV_SCRIPT_OVERLAYS).
set(RV_CAPTION_RUNTIME ${CMAKE_SOURCE_DIR}/deps/caption-runtime)
set(RV_CAPTION_ASSETS ${CMAKE_BINARY_DIR}/generated/caption-assets)
file(GLOB rv_caption_page_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/render/caption_pages/*)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${rv_caption_page_sources} ${CMAKE_SOURCE_DIR}/cmake/caption_assets.py ${CMAKE_SOURCE_DIR}/cmake/generated_file.py
  ${RV_CAPTION_RUNTIME}/package-lock.json)
if(NOT EXISTS ${RV_CAPTION_RUNTIME}/node_modules/gsap/dist/gsap.min.js)
  message(FATAL_ERROR "deps/caption-runtime has no packages: run `make deps`")
endif()
# Debian's interpreter carries fontTools (deps/apt.txt), whichever python3 comes first on PATH.
execute_process(
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/cmake/caption_assets.py ${CMAKE_SOURCE_DIR}/src/render/caption_pages
          ${RV_CAPTION_RUNTIME}/node_modules ${RV_CAPTION_ASSETS}/hyperframes-captions-templates
  RESULT_VARIABLE rv_caption_assets_result)
if(NOT rv_caption_assets_result EQUAL 0)
  message(FATAL_ERROR "generating the caption templates failed")
endif()
set(RV_SCRIPT_OVERLAYS ${RV_CAPTION_ASSETS})
