# Signing up and in through the real application window (tests/accounts/window_sign_in_test.py) against the local
# stand-ins of tests/support/standins.py: the sign-in service's Auth emulator (deps/standins) and the account
# service and Google stand-in of tests/fakes. Fails rather than skips when any of them is missing.
rv_add_window_test(sign_in_window accounts/window_sign_in_test.py)
