# The main road end to end in the real application window (tests/app/window_main_road_test.py), on the shared
# real-window driver of tests/support: import, the stand-in speech engine, the language model stand-in on
# 127.0.0.1, the real render and the real export.
rv_add_window_test(main_road_window app/window_main_road_test.py)
