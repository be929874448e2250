# The sign-in screen's glows, declared once in ui/src/features/auth/glows.json (the page draws them from it), and
# Home's backdrop, declared once in ui/src/app/App.css, as C++ constants for the window that paints the first
# screen's under the page until it has drawn (#include "app/start_glows.h").
# Regenerated whenever the declaration changes.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/features/auth/glows.json ${CMAKE_SOURCE_DIR}/ui/src/app/App.css
  ${CMAKE_SOURCE_DIR}/cmake/start_glows.py
  ${CMAKE_SOURCE_DIR}/cmake/generated_file.py)
execute_process(
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/cmake/start_glows.py ${CMAKE_SOURCE_DIR}/ui/src/features/auth/glows.json
          ${CMAKE_SOURCE_DIR}/ui/src/app/App.css ${CMAKE_BINARY_DIR}/generated/app/start_glows.h
  RESULT_VARIABLE start_glows_result)
if(NOT start_glows_result EQUAL 0)
  message(FATAL_ERROR "generating app/start_glows.h from ui/src/features/auth/glows.json and ui/src/app/App.css failed")
endif()
