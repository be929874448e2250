# The Style page keeps answering while its caption style tiles are scrolled out of view and back, chosen and the
# headline switch flipped, round after round (tests/app/window_style_tiles_test.py).
rv_add_window_test(style_tiles_window app/window_style_tiles_test.py)
