# Clip finding in the real application window (tests/ai/window_clip_finding_test.py), on the shared real-window
# driver of tests/support, with the fake providers of tests/fakes. Fails rather than skips without Xvfb or
# WebKitWebDriver.
rv_add_window_test(clip_finding_window ai/window_clip_finding_test.py)
# The local AI engine in the real window (tests/ai/window_local_ai_test.py): the real server script with the
# stand-in engine of tests/fakes on a free port.
rv_add_window_test(local_ai_window ai/window_local_ai_test.py)
# Post-copy alternatives in the real application window, through the fake providers of tests/fakes.
rv_add_window_test(copy_alternatives_window ai/window_copy_alternatives_test.py)
# Onboarding's local path through the real interface to the ready screen, with the model hub stand-in of
# tests/fakes answering both downloads (tests/ai/window_onboarding_test.py).
rv_add_window_test(onboarding_window ai/window_onboarding_test.py)
# A provider key saved through the interface's key dialog into the real Secret Service (gnome-keyring on a private
# D-Bus session, tests/support/secret_service.sh) and listed after a restart (tests/ai/window_api_key_test.py).
rv_add_keyring_window_test(api_key_window ai/window_api_key_test.py)
