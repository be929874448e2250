"""Shared helpers of the worker script tests: the scripts, the stand-ins and the test support on the import path,
and word lists."""

import importlib.util
import os
import subprocess
import sys

import pytest

SOURCE_DIR = os.environ.get("RV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS_DIR = os.path.join(SOURCE_DIR, "scripts")
FAKES_DIR = os.path.join(SOURCE_DIR, "tests", "fakes")
SUPPORT_DIR = os.path.join(SOURCE_DIR, "tests", "support")
FIXTURES_DIR = os.path.join(os.path.dirname(__file__), "fixtures")
CMAKE_DIR = os.path.join(SOURCE_DIR, "cmake")
for folder in (SCRIPTS_DIR, FAKES_DIR, SUPPORT_DIR):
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


def generator(name):
    """The build's generator cmake/<name>.py as a module; its folder joins the import path, for what the generators
    share."""
    if CMAKE_DIR not in sys.path:
        sys.path.append(CMAKE_DIR)
    spec = importlib.util.spec_from_file_location(name + "_generator", os.path.join(CMAKE_DIR, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def assert_interface_form(name, inputs, output, expected):
    """The interface's file `output` holds `expected`, what cmake/<name>.py makes of `inputs` (paths from the
    source folder, the declaration first); else the message says that the build writes it, and the command alone."""
    with open(os.path.join(SOURCE_DIR, output), encoding="utf-8") as handle:
        written = handle.read()
    assert written == expected, "%s differs from %s; `make build` writes it, as does\npython3 cmake/%s.py ts %s" % (
        output,
        inputs[0],
        name,
        " ".join(inputs + [output]),
    )


def assert_committed_interface_form(name, inputs, output, folder):
    """The committed `output` (git's HEAD) is what HEAD's cmake/<name>.py makes of HEAD's `inputs` (paths as for
    assert_interface_form), run as the build runs it, in `folder`. The build writes the interface's file into the
    tree before the tests run (cmake/scripts.cmake), so the check of the tree's copy cannot see a declaration
    committed without the file the build wrote from it. Outside a git checkout there is no committed copy."""
    top = subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(SOURCE_DIR):
        pytest.skip("%s is not a git checkout: no committed copy of %s" % (SOURCE_DIR, output))
    for path in ["cmake/%s.py" % name, "cmake/generated_file.py"] + inputs + [output]:
        shown = subprocess.run(["git", "-C", SOURCE_DIR, "show", "HEAD:" + path], capture_output=True, check=True)
        os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
        with open(os.path.join(folder, path), "wb") as handle:
            handle.write(shown.stdout)
    generated = os.path.join(folder, "generated", os.path.basename(output))
    script = os.path.join(folder, "cmake", name + ".py")
    subprocess.run(
        [sys.executable, script, "ts"] + [os.path.join(folder, path) for path in inputs] + [generated], check=True
    )
    with open(generated, "rb") as made, open(os.path.join(folder, output), "rb") as committed:
        assert made.read() == committed.read(), (
            "%s as committed differs from what cmake/%s.py makes of the committed %s: commit the file that "
            "`make build` wrote with the declaration" % (output, name, " and ".join(inputs))
        )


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
