# The real application window under Xvfb, driven through WebKitWebDriver (tests/app/window_test.py).
# Registered unconditionally: a machine without Xvfb or WebKitWebDriver fails it instead of skipping it.
# rv_drag_source stands in for a file manager: a desktop window from which files are dragged onto the app.
pkg_check_modules(RV_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(rv_drag_source ${CMAKE_CURRENT_SOURCE_DIR}/app/drag_source.c)
target_link_libraries(rv_drag_source PRIVATE PkgConfig::RV_TEST_GTK)
rv_add_window_test(app_window app/window_test.py $<TARGET_FILE:rv_drag_source>)
# The window driver's own start: a start that lost its automation port is made again, and noted
# (tests/app/window_driver_start_test.py).
rv_add_window_test(driver_start_window app/window_driver_start_test.py)
# The home screen, the import page (the real file dialog answered by the test) and crash recovery through the
# real interface, signed in against the local stand-ins (tests/app/window_home_test.py).
rv_add_window_test(home_window app/window_home_test.py)
# A page that stops answering in the real application window (tests/app/window_page_watch_test.py): its web view
# process stopped, then killed; the application loads the interface again with the open project kept and says so,
# and the dialogs the dead page had asked for close with it.
rv_add_window_test(page_watch_window app/window_page_watch_test.py)
# A person's first run on engines that the engines' step of `make deps` installed from a loopback package index
# (tests/app/window_first_run_test.py): sign-up, onboarding's downloads, import, processing and Review by clicks.
# It renders every clip found at full size: more time than the other window tests on a loaded machine.
rv_add_window_test(first_run_window app/window_first_run_test.py)
set_tests_properties(first_run_window PROPERTIES TIMEOUT 1800)
# A file dialog on its way (tests/app/window_dialog_wait_test.py): Ctrl+S shows the busy cursor at once while the
# page cannot answer, a second Ctrl+S meanwhile reaches nothing, and the one dialog's answer takes the cursor away.
rv_add_window_test(dialog_wait_window app/window_dialog_wait_test.py)
