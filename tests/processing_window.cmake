# Processing through the real application window by clicks (tests/app/window_processing_test.py): a spoken video
# of about a minute through the whole pipeline with the stand-in engines of tests/fakes, then a run stopped in its
# middle, after which /proc holds no worker of the application's.
rv_add_window_test(processing_window app/window_processing_test.py)
