# Transcription in the real application window (tests/media/window_transcribe_test.py), on the shared
# real-window driver of tests/app, with the stand-in speech engine of tests/fakes.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/app/window_test.py)
  rv_add_window_test(media_window media/window_transcribe_test.py)
endif()
