"""The engines' installer behind `make deps` (deps/engines.py) against a loopback package index.

The index (tests/fakes/package_index.py) serves wheels written at test time from the engines' stand-ins, named and
versioned as deps/engines.txt pins them. The installer puts them into a fresh runtime folder's python/, beside a
copy of the application, whose own runtime self-test (the transcription engine's import probe) then passes.
"""

import os
import shutil
import socket
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [os.path.join(ROOT, "tests", "fakes"), os.path.join(ROOT, "tests", "support")]

import package_index  # noqa: E402
from machine_load import time_scale  # noqa: E402

PINS = os.path.join(ROOT, "deps", "engines.txt")
BINARY_DIR = os.environ.get("RV_BINARY_DIR", os.path.join(ROOT, "build"))
ENGINE_MODULES = ["faster_whisper", "ctranslate2", "huggingface_hub", "llama_cpp", "mediapipe", "yt_dlp",
                  "yt_dlp_ejs"]
SELF_TEST = "--reelvane-verify-bundled-runtime"
ENGINE_IMPORT_FAILED = 3  # the self-test's code for a failed `import faster_whisper, ctranslate2`


pip_environment = package_index.pip_environment
run_installer = package_index.run_installer


def pinned(pins=PINS):
    return package_index.pinned_versions(pins)


@pytest.fixture
def app_dir(tmp_path):
    """A fresh application folder: the executable and a runtime folder with ffmpeg, the build's yt-dlp launcher and
    no python yet."""
    executable = os.path.join(BINARY_DIR, "reelvane")
    if not os.path.isfile(executable):
        pytest.fail("the application is not built: %s" % executable)
    app = tmp_path / "app"
    (app / "runtime").mkdir(parents=True)
    try:
        os.link(executable, app / "reelvane")
    except OSError:
        shutil.copy2(executable, app / "reelvane")
    for part in ("ffmpeg", "yt-dlp"):
        os.symlink(os.path.join(BINARY_DIR, "runtime", part), app / "runtime" / part)
    return app


def self_test(app):
    return subprocess.run([str(app / "reelvane"), SELF_TEST], stdin=subprocess.DEVNULL, capture_output=True,
                          env=pip_environment("http://127.0.0.1:9/simple/")).returncode


@pytest.fixture
def closed_port():
    """A loopback port that refuses connections: bound, never listening."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        yield sock.getsockname()[1]


def test_installs_the_pinned_engines_from_the_index_once_and_again_when_the_list_changes(tmp_path, app_dir,
                                                                                          closed_port):
    env_dir = str(app_dir / "runtime" / "python")
    python = os.path.join(env_dir, "bin", "python3")

    # Without the index the environment is made but holds no engine: the application's probe fails.
    offline = run_installer(env_dir, "http://127.0.0.1:%d/simple/" % closed_port)
    assert offline.returncode == 0, offline.stderr
    assert "engines not installed" in offline.stdout
    assert self_test(app_dir) == ENGINE_IMPORT_FAILED

    wheels = package_index.build_wheels(str(tmp_path / "wheels"))
    with package_index.PackageIndex(wheels) as index:
        first = run_installer(env_dir, index.url)
        assert first.returncode == 0, first.stdout + first.stderr
        assert "engines installed" in first.stdout, first.stdout
        served = index.requested()
        for wheel in wheels.values():
            assert "/files/" + os.path.basename(wheel) in served

        # Every engine module comes from the environment, not from Debian's packages or a stand-in path.
        site = subprocess.run(
            [python, "-c", "import importlib, os, sys\nfor name in sys.argv[1:]:\n"
                           "    print(os.path.realpath(importlib.import_module(name).__file__))",
             *ENGINE_MODULES],
            env=pip_environment(index.url), capture_output=True, text=True)
        assert site.returncode == 0, site.stderr
        real_env = os.path.realpath(env_dir)
        for module, path in zip(ENGINE_MODULES, site.stdout.splitlines()):
            assert path.startswith(real_env + os.sep), (module, path)
        versions = subprocess.run(
            [python, "-c", "import sys\nfrom importlib import metadata\n"
                           "for name in sys.argv[1:]: print(name, metadata.version(name))", *pinned()],
            env=pip_environment(index.url), capture_output=True, text=True)
        assert versions.stdout.split() == [part for name, version in pinned().items() for part in (name, version)]

        # The application's runtime self-test imports the transcription engine with that runtime's python.
        assert self_test(app_dir) == 0
        # The runtime folder's yt-dlp runs the environment's release, not Debian's.
        launcher = subprocess.run([str(app_dir / "runtime" / "yt-dlp"), "--version"], stdin=subprocess.DEVNULL,
                                  env=pip_environment(index.url), capture_output=True, text=True)
        assert (launcher.returncode, launcher.stdout.strip()) == (0, pinned()["yt-dlp"]), launcher.stderr

        # Again with the same list: nothing asked of the index, nothing said.
        before = len(index.requested())
        second = run_installer(env_dir, index.url)
        assert second.returncode == 0
        assert (second.stdout, index.requested()[before:]) == ("", [])

    # A changed list installs again: the new pin is fetched and installed.
    pins = tmp_path / "engines.txt"
    with open(PINS, encoding="utf-8") as handle:
        text = handle.read()
    assert "yt-dlp[default]==%s" % pinned()["yt-dlp"] in text
    pins.write_text(text.replace("yt-dlp[default]==%s" % pinned()["yt-dlp"], "yt-dlp[default]==2099.1.1"))
    with package_index.PackageIndex(package_index.build_wheels(str(tmp_path / "wheels2"), str(pins))) as index:
        third = run_installer(env_dir, index.url, str(pins))
        assert third.returncode == 0, third.stdout + third.stderr
        assert "engines installed" in third.stdout
        assert "/files/yt_dlp-2099.1.1-py3-none-any.whl" in index.requested()
    version = subprocess.run([python, "-c", "from importlib import metadata; print(metadata.version('yt-dlp'))"],
                             capture_output=True, text=True)
    assert version.stdout.strip() == "2099.1.1"


@pytest.mark.parametrize("case", ["unreachable", "refused"])
def test_without_the_index_one_line_names_the_missing_engines_and_the_step_succeeds(tmp_path, closed_port, case):
    env_dir = str(tmp_path / "python")
    if case == "unreachable":
        done = run_installer(env_dir, "http://127.0.0.1:%d/simple/" % closed_port)
        reason = "the Python package index could not be reached"
    else:  # the index answers but has no face-tracking package
        wheels = package_index.build_wheels(str(tmp_path / "wheels"))
        del wheels["mediapipe"]
        with package_index.PackageIndex(wheels) as index:
            done = run_installer(env_dir, index.url)
        reason = "the Python package index does not serve mediapipe %s" % pinned()["mediapipe"]

    assert done.returncode == 0
    assert done.stderr == ""
    lines = done.stdout.splitlines()
    assert len(lines) == 1, done.stdout
    line = lines[0]
    assert line.startswith("deps: engines not installed, " + reason + ": "), line
    for name, purpose in [("faster-whisper and ctranslate2", "transcription"), ("huggingface-hub", "model downloads"),
                          ("llama-cpp-python", "the local AI model"), ("mediapipe", "face tracking"),
                          ("yt-dlp", "online imports")]:
        assert "%s (%s)" % (name, purpose) in line
    assert "`make deps` with access to the Python package index installs them" in line
    # Nothing is recorded as installed: the next `make deps` tries again.
    assert not os.path.exists(os.path.join(env_dir, ".engines-stamp"))
    assert os.path.isfile(os.path.join(env_dir, "engines-install.log"))


def test_make_deps_without_the_index_names_the_missing_engines_in_one_line_and_succeeds(tmp_path, closed_port):
    """`make deps` itself (the Makefile and deps/install.sh) in a copy of the project's installers: only an
    essential Debian package listed and no npm project, so the engines' step is the only one with something to say
    (and the test never installs system packages)."""
    tree = tmp_path / "tree"
    (tree / "deps").mkdir(parents=True)
    shutil.copy2(os.path.join(ROOT, "Makefile"), tree / "Makefile")
    for name in ("install.sh", "engines.py", "engines.txt"):
        shutil.copy2(os.path.join(ROOT, "deps", name), tree / "deps" / name)
    (tree / "deps" / "apt.txt").write_text("# always installed on Debian\ncoreutils\n")
    env = pip_environment("http://127.0.0.1:%d/simple/" % closed_port)
    for name in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS"):
        env.pop(name, None)
    done = subprocess.run(["make", "--no-print-directory", "deps"], cwd=tree, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stderr == ""
    lines = done.stdout.splitlines()
    assert len(lines) == 1, done.stdout
    assert lines[0].startswith("deps: engines not installed, the Python package index could not be reached: "
                               "faster-whisper and ctranslate2 (transcription), "), lines[0]
    assert os.path.isfile(tree / "deps" / "python" / "pyvenv.cfg")


def snapshot(folder):
    """{relative path: what is there} under `folder`, links not followed; the installer's log left out (each run
    writes it)."""
    found = {}
    for base, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(base, name)
            relative = os.path.relpath(path, folder)
            if relative == "engines-install.log":
                continue
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as handle:
                    found[relative] = ("file", handle.read())
            else:
                found[relative] = ("folder",)
    return found


def leftovers(folder, env_name="python"):
    """What the installer left beside the environment: its fresh environments, set-aside names."""
    return sorted(name for name in os.listdir(folder) if name != env_name and name.startswith(("." + env_name,
                                                                                              env_name)))


def changed_pins(tmp_path, replacements):
    with open(PINS, encoding="utf-8") as handle:
        text = handle.read()
    for old, new in replacements:
        assert old in text
        text = text.replace(old, new)
    pins = tmp_path / "engines-changed.txt"
    pins.write_text(text)
    return str(pins)


@pytest.mark.parametrize("case", ["install_phase_failure", "trickling_index"])
def test_a_failed_or_overlong_install_leaves_the_environment_in_use_as_it_was(tmp_path, case):
    """A first install, then a changed list that pip cannot finish: the engines in use stay exactly as they were,
    with nothing of the new list in them and no fresh environment left behind."""
    home = tmp_path / "home"
    home.mkdir()
    env_dir = str(home / "python")
    with package_index.PackageIndex(package_index.build_wheels(str(tmp_path / "wheels"))) as index:
        first = run_installer(env_dir, index.url)
    assert "engines installed" in first.stdout, first.stdout + first.stderr
    before = snapshot(env_dir)

    pins = changed_pins(tmp_path, [("yt-dlp[default]==%s" % pinned()["yt-dlp"], "yt-dlp[default]==2099.1.1"),
                                   ("mediapipe==%s" % pinned()["mediapipe"], "mediapipe==0.10.99")])
    wheels = package_index.build_wheels(str(tmp_path / "wheels2"), pins)
    settings = {}
    if case == "install_phase_failure":
        # The new face-tracking wheel writes a module, then names a file outside the environment: pip stops in
        # its install phase, after it has installed the new yt-dlp and a part of mediapipe.
        broken = tmp_path / "broken"
        broken.mkdir()
        wheels["mediapipe"] = package_index.write_wheel(
            "mediapipe", "0.10.99", str(broken),
            extra_files=[("mediapipe/new_part.py", b"PART = 1\n"), ("../../../../outside.py", b"")])
        reason = "pip could not install them all"
        trickle = False
    else:
        limit = round(20 * time_scale(), 1)
        settings["REELVANE_ENGINES_TIME_LIMIT"] = str(limit)
        reason = "the install did not end within %g seconds (REELVANE_ENGINES_TIME_LIMIT sets the limit in " \
                 "seconds)" % limit
        trickle = True
    with package_index.PackageIndex(wheels, trickle=trickle) as index:
        done = run_installer(env_dir, index.url, pins, settings, timeout=600 * time_scale())
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stderr == ""
    lines = done.stdout.splitlines()
    assert lines[-1].startswith("deps: engines not installed, %s: " % reason), done.stdout
    assert "mediapipe (face tracking), yt-dlp (online imports)" in lines[-1]

    assert snapshot(env_dir) == before
    assert leftovers(str(home)) == []
    assert not os.path.exists(tmp_path / "outside.py")
    version = subprocess.run([os.path.join(env_dir, "bin", "python3"), "-c",
                              "from importlib import metadata; print(metadata.version('yt-dlp'))"],
                             capture_output=True, text=True, env=pip_environment("http://127.0.0.1:9/simple/"))
    assert version.stdout.strip() == pinned()["yt-dlp"]


def test_only_built_wheels_are_taken_except_for_the_engine_that_publishes_none(tmp_path):
    """The index offers face tracking only as a source archive whose build code would leave a mark: pip never
    fetches it, nothing is installed, and the line says so. The language-model engine, which publishes only its
    source, is built from it in the same run (the first test installs it so)."""
    marker = tmp_path / "build-code-ran"
    wheels = package_index.build_wheels(str(tmp_path / "wheels"))
    assert wheels["llama-cpp-python"].endswith(".tar.gz")
    sources = tmp_path / "sources"
    sources.mkdir()
    wheels["mediapipe"] = package_index.write_sdist("mediapipe", pinned()["mediapipe"], str(sources),
                                                    prologue="open(%r, 'w').close()" % str(marker))
    env_dir = str(tmp_path / "python")
    with package_index.PackageIndex(wheels) as index:
        done = run_installer(env_dir, index.url)
        requested = index.requested()
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1].startswith("deps: engines not installed, pip could not install them all: ")
    assert not marker.exists()
    assert "/files/" + os.path.basename(wheels["mediapipe"]) not in requested
    assert not os.path.exists(os.path.join(env_dir, ".engines-stamp"))
    found = subprocess.run([os.path.join(env_dir, "bin", "python3"), "-c", "import mediapipe"],
                           capture_output=True, env=pip_environment("http://127.0.0.1:9/simple/"))
    assert found.returncode != 0


@pytest.mark.parametrize("case", ["link_to_a_broken_environment", "link_to_a_folder", "foreign_folder", "file"])
def test_what_the_step_did_not_make_is_set_aside_with_one_line_never_followed_or_deleted(tmp_path, closed_port,
                                                                                          case):
    home = tmp_path / "home"
    home.mkdir()
    env_dir = str(home / "python")
    target = tmp_path / "elsewhere"
    target.mkdir()
    (target / "notes.txt").write_text("kept\n")
    if case == "link_to_a_broken_environment":
        (target / "pyvenv.cfg").write_text("home = /nowhere\n")
        (target / "engines-install.log").write_text("")
        (target / "lib").mkdir()
        os.symlink(target, env_dir)
        what = "a link to %s" % target
    elif case == "link_to_a_folder":
        os.symlink(target, env_dir)
        what = "a link to %s" % target
    elif case == "foreign_folder":
        os.rename(target, env_dir)
        target = home / "python"
        what = "a folder that is not a Python environment made by `make deps`"
    else:
        (home / "python").write_text("a file\n")
        what = "not a folder"
    kept = snapshot(str(target)) if case != "file" else None

    done = run_installer(env_dir, "http://127.0.0.1:%d/simple/" % closed_port)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stderr == ""
    lines = done.stdout.splitlines()
    assert len(lines) == 2, done.stdout
    aside = env_dir + ".set-aside-1"
    assert lines[0] == ("deps: %s was %s: set aside, untouched, as %s; a new environment is made in its place"
                        % (env_dir, what, aside))
    assert lines[1].startswith("deps: engines not installed, the Python package index could not be reached: ")
    assert leftovers(str(home)) == ["python.set-aside-1"]
    if case.startswith("link"):
        assert os.readlink(aside) == str(target)
        assert snapshot(str(target)) == kept
    elif case == "foreign_folder":
        assert snapshot(aside) == kept
    else:
        with open(aside, encoding="utf-8") as handle:
            assert handle.read() == "a file\n"
    assert os.path.isfile(os.path.join(env_dir, "pyvenv.cfg")) and not os.path.islink(env_dir)
