# Transcription (tests/media/window_transcribe_test.py) and media import (tests/media/window_media_test.py) in the
# real application window, on the shared real-window driver of tests/support, with the stand-ins of tests/fakes.
rv_add_window_test(media_window media/window_transcribe_test.py)
rv_add_window_test(media_import_window media/window_media_test.py)
