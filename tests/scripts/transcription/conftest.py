"""Fixtures of the transcription worker tests (helpers in transcription_support.py)."""

import pytest

from .transcription_support import Worker, make_media


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    """Media files made once per session: a spoken clip with video, a video without audio, a 40 s tone."""
    return make_media(tmp_path_factory)


@pytest.fixture
def worker(tmp_path):
    return Worker(tmp_path)
