# What only the real window shows of the screens (tests/app/window_screens_test.py): the toolkit's menu bar in
# the dark variant of its theme, and every caption style tile playing its preview video in the web view's media
# engine, signed in against the local stand-ins.
rv_add_window_test(screens_window app/window_screens_test.py)
