# Updates in the real application window (tests/app/window_update_test.py): a copy of the application updated
# from the loopback HTTPS stand-in of the update service in tests/fakes, with no project open and with an unsaved
# project (signed in against the local stand-ins of tests/support/standins.py).
rv_add_window_test(update_window app/window_update_test.py)
