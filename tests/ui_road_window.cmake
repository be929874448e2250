# The whole product through the real window by clicks and keys (tests/app/window_ui_road_test.py): sign-up against
# the stand-ins, onboarding with a provider key in the real Secret Service, import through the file dialog,
# processing with the stand-in speech engine and the fake provider, the editor, export through the save dialog,
# YouTube connected and posted to on tests/fakes/fake_youtube.py.
rv_add_keyring_window_test(ui_road_window app/window_ui_road_test.py)
