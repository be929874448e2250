# Signing up and in through the real application window (tests/accounts/window_sign_in_test.py) against the local
# stand-ins of tests/support/standins.py: the sign-in service's Auth emulator (deps/standins) and the account
# service and Google stand-in of tests/fakes. Fails rather than skips when any of them is missing.
rv_add_window_test(sign_in_window accounts/window_sign_in_test.py)
# A person stays signed in when `make run`'s stand-ins end and start again with the application
# (tests/accounts/window_restart_test.py): the stand-ins run as their own process, as `make run` runs them.
rv_add_window_test(restart_window accounts/window_restart_test.py)
