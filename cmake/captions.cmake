# The generated part of the caption templates folder (pages, GSAP, display fonts; see cmake/caption_assets.py),
# made by the build from src/render/caption_pages and the npm packages of deps/caption-runtime whenever one of them
# changes, and embedded with scripts/ (cmake/scripts.cmake picks up RV_SCRIPT_OVERLAYS, and waits for
# RV_SCRIPT_OVERLAY_STAMPS).
set(RV_CAPTION_RUNTIME ${CMAKE_SOURCE_DIR}/deps/caption-runtime)
set(RV_CAPTION_ASSETS ${CMAKE_BINARY_DIR}/generated/caption-assets)
file(GLOB rv_caption_page_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/render/caption_pages/*)
if(NOT EXISTS ${RV_CAPTION_RUNTIME}/node_modules/gsap/dist/gsap.min.js)
  message(FATAL_ERROR "deps/caption-runtime has no packages: run `make deps`")
endif()
# Debian's interpreter carries fontTools (deps/apt.txt), whichever python3 comes first on PATH.
add_custom_command(
  OUTPUT ${RV_CAPTION_ASSETS}.stamp
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/cmake/caption_assets.py ${CMAKE_SOURCE_DIR}/src/render/caption_pages
          ${RV_CAPTION_RUNTIME}/node_modules ${RV_CAPTION_ASSETS}/hyperframes-captions-templates
  COMMAND ${CMAKE_COMMAND} -E touch ${RV_CAPTION_ASSETS}.stamp
  DEPENDS ${rv_caption_page_sources} ${CMAKE_SOURCE_DIR}/cmake/caption_assets.py
          ${CMAKE_SOURCE_DIR}/cmake/generated_file.py ${RV_CAPTION_RUNTIME}/package-lock.json
  COMMENT "Generating the caption templates' pages, animation library and fonts"
  VERBATIM)
set(RV_SCRIPT_OVERLAYS ${RV_CAPTION_ASSETS})
set(RV_SCRIPT_OVERLAY_STAMPS ${RV_CAPTION_ASSETS}.stamp)
