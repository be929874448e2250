# The clip editor in the real application window (tests/app/window_clip_editor_test.py), signed in against the local
# stand-ins: a saved project with two clips rendered by the real render worker, clip 2 trimmed with its keys, a
# caption word and the headline edited, the project saved, closed and reopened from the recent list; edits kept in
# the session while the saved file stays as it was, through a kill and through "Don't save"; a clip's title, reframe
# mode and caption style saved and back at the next start, and Save As parting the copies;
# and a chain of clicks and keys made while the page's process was held, which leaves the clip it brought untouched.
rv_add_window_test(clip_editor_window app/window_clip_editor_test.py)
