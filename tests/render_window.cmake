# Clip rendering in the real application window (tests/render/window_render_test.py): the real render worker
# and ffmpeg behind render_clips, render_single_clip and cancel_clip_rendering.
rv_add_window_test(render_window render/window_render_test.py)
