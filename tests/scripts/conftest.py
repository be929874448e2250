"""Shared helpers of the worker script tests: the scripts folder on the import path, and word lists."""

import os
import sys

import pytest

SOURCE_DIR = os.environ.get("RV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS_DIR = os.path.join(SOURCE_DIR, "scripts")
FAKES_DIR = os.path.join(SOURCE_DIR, "tests", "fakes")
FIXTURES_DIR = os.path.join(os.path.dirname(__file__), "fixtures")
for folder in (SCRIPTS_DIR, FAKES_DIR):
    if folder not in sys.path:
        sys.path.insert(0, folder)


def timed_words(text, start=0.0, step=0.4, length=0.3):
    """Words of `text`, each `step` seconds after the previous and `length` seconds long.

    A token "|x|" adds a pause of x seconds before the next word instead of producing a word.
    """
    words = []
    at = start
    for token in text.split():
        if token.startswith("|") and token.endswith("|") and len(token) > 2:
            at += float(token[1:-1])
            continue
        words.append({"word": token, "start": round(at, 3), "end": round(at + length, 3)})
        at += step
    return words


@pytest.fixture
def words_of():
    return timed_words


@pytest.fixture
def fake():
    """The stand-in cloud providers (tests/fakes/fake_llm_providers.py) on a loopback port, for one test."""
    from fake_llm_providers import FakeProviders
    server = FakeProviders()
    server.start()
    yield server
    server.stop()
