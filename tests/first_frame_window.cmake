# The window shows the interface's dark background from its first frame (tests/app/window_first_frame_test.py reads
# the window's pixels from the X server from the moment it is mapped).
rv_add_window_test(first_frame_window app/window_first_frame_test.py)
