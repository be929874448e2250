"""The engines' installer behind `make deps` (deps/engines.py) against a loopback package index.

The index (tests/fakes/package_index.py) serves wheels written at test time from the engines' stand-ins, named and
versioned as deps/engines.txt pins them. The installer puts them into a fresh runtime folder's python/, beside a
copy of the application, whose own runtime self-test (the transcription engine's import probe) then passes.
"""

import contextlib
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [os.path.join(ROOT, "tests", "fakes"), os.path.join(ROOT, "tests", "support")]

import package_index
from installed_copy import install_application
from machine_load import time_scale

PINS = os.path.join(ROOT, "deps", "engines.txt")
BINARY_DIR = os.environ.get("RV_BINARY_DIR", os.path.join(ROOT, "build"))
ENGINE_MODULES = ["faster_whisper", "ctranslate2", "huggingface_hub", "llama_cpp", "mediapipe", "yt_dlp", "yt_dlp_ejs"]
SELF_TEST = "--reelvane-verify-bundled-runtime"
ENGINE_IMPORT_FAILED = 3  # the self-test's code for a failed `import faster_whisper, ctranslate2`
OTHER_USER = 65534  # owns what another user left (the tests run as root, who can give files away)
STAGING_PREFIX = ".python.installing-"


pip_environment = package_index.pip_environment
run_installer = package_index.run_installer


def pinned(pins=PINS):
    return package_index.pinned_versions(pins)


@pytest.fixture
def app_dir(tmp_path):
    """A fresh application folder: the executable, its job holder and a runtime folder with ffmpeg, the build's yt-dlp launcher and
    no python yet."""
    executable = os.path.join(BINARY_DIR, "reelvane")
    if not os.path.isfile(executable):
        pytest.fail("the application is not built: %s" % executable)
    app = tmp_path / "app"
    (app / "runtime").mkdir(parents=True)
    install_application(executable, app)
    for part in ("ffmpeg", "yt-dlp"):
        os.symlink(os.path.join(BINARY_DIR, "runtime", part), app / "runtime" / part)
    return app


def self_test(app):
    return subprocess.run(
        [str(app / "reelvane"), SELF_TEST],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        env=pip_environment("http://127.0.0.1:9/simple/"),
    ).returncode


@pytest.fixture
def closed_port():
    """A loopback port that refuses connections: bound, never listening."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        yield sock.getsockname()[1]


def test_installs_the_pinned_engines_from_the_index_once_and_again_when_the_list_changes(
    tmp_path, app_dir, closed_port
):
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
            [
                python,
                "-c",
                "import importlib, os, sys\nfor name in sys.argv[1:]:\n"
                "    print(os.path.realpath(importlib.import_module(name).__file__))",
                *ENGINE_MODULES,
            ],
            env=pip_environment(index.url),
            capture_output=True,
            text=True,
        )
        assert site.returncode == 0, site.stderr
        real_env = os.path.realpath(env_dir)
        for module, path in zip(ENGINE_MODULES, site.stdout.splitlines()):
            assert path.startswith(real_env + os.sep), (module, path)
        versions = subprocess.run(
            [
                python,
                "-c",
                "import sys\nfrom importlib import metadata\n"
                "for name in sys.argv[1:]: print(name, metadata.version(name))",
                *pinned(),
            ],
            env=pip_environment(index.url),
            capture_output=True,
            text=True,
        )
        assert versions.stdout.split() == [part for name, version in pinned().items() for part in (name, version)]

        # The application's runtime self-test imports the transcription engine with that runtime's python.
        assert self_test(app_dir) == 0
        # The runtime folder's yt-dlp runs the environment's release, not Debian's.
        launcher = subprocess.run(
            [str(app_dir / "runtime" / "yt-dlp"), "--version"],
            stdin=subprocess.DEVNULL,
            env=pip_environment(index.url),
            capture_output=True,
            text=True,
        )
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
    version = subprocess.run(
        [python, "-c", "from importlib import metadata; print(metadata.version('yt-dlp'))"],
        capture_output=True,
        text=True,
    )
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
    for name, purpose in [
        ("faster-whisper and ctranslate2", "transcription"),
        ("huggingface-hub", "model downloads"),
        ("llama-cpp-python", "the local AI model"),
        ("mediapipe", "face tracking"),
        ("yt-dlp", "online imports"),
    ]:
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
    (tree / "deps" / "style.txt").write_text("# always installed on Debian\ncoreutils\n")
    env = pip_environment("http://127.0.0.1:%d/simple/" % closed_port)
    for name in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS"):
        env.pop(name, None)
    done = subprocess.run(
        ["make", "--no-print-directory", "deps"],
        cwd=tree,
        env=env,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stderr == ""
    lines = done.stdout.splitlines()
    assert len(lines) == 1, done.stdout
    assert lines[0].startswith(
        "deps: engines not installed, the Python package index could not be reached: "
        "faster-whisper and ctranslate2 (transcription), "
    ), lines[0]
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
    return sorted(
        name for name in os.listdir(folder) if name != env_name and name.startswith(("." + env_name, env_name))
    )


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
        started = time.monotonic()
        first = run_installer(env_dir, index.url)
    assert "engines installed" in first.stdout, first.stdout + first.stderr
    assert index.first_download is not None
    first_reach = index.first_download - started  # from the start to pip's first download
    before = snapshot(env_dir)

    pins = changed_pins(
        tmp_path,
        [
            ("yt-dlp[default]==%s" % pinned()["yt-dlp"], "yt-dlp[default]==2099.1.1"),
            ("mediapipe==%s" % pinned()["mediapipe"], "mediapipe==0.10.99"),
        ],
    )
    wheels = package_index.build_wheels(str(tmp_path / "wheels2"), pins)

    def install_kept_nothing(reason, settings=None, trickle=False):
        """Runs the install of the changed list, which ends with `reason` and leaves everything as it was; the
        index's requests."""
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
        return index.requested()

    if case == "install_phase_failure":
        # The new face-tracking wheel writes a module, then names a file outside the environment: pip stops in
        # its install phase, after it has installed the new yt-dlp and a part of mediapipe.
        broken = tmp_path / "broken"
        broken.mkdir()
        wheels["mediapipe"] = package_index.write_wheel(
            "mediapipe",
            "0.10.99",
            str(broken),
            extra_files=[("mediapipe/new_part.py", b"PART = 1\n"), ("../../../../outside.py", b"")],
        )
        install_kept_nothing("pip could not install them all")
    else:
        # The index sends each file a byte every half second, for ever: the time limit ends the install, and it is
        # what is tested, so it is short. It must pass while pip downloads, which the first install reached after
        # `first_reach` (this one takes about as long); a try whose limit passed before pip reached the download
        # is followed by one with twice the limit.
        limit = max(round(1.5 * first_reach, 1), 2.0)
        while True:
            reason = (
                "the install did not end within %g seconds (REELVANE_ENGINES_TIME_LIMIT sets the limit in "
                "seconds)" % limit
            )
            requests = install_kept_nothing(reason, {"REELVANE_ENGINES_TIME_LIMIT": str(limit)}, trickle=True)
            if any(path.startswith("/files/") for path in requests):
                break
            assert limit < 600, "pip never reached the download"
            limit *= 2

    version = subprocess.run(
        [
            os.path.join(env_dir, "bin", "python3"),
            "-c",
            "from importlib import metadata; print(metadata.version('yt-dlp'))",
        ],
        capture_output=True,
        text=True,
        env=pip_environment("http://127.0.0.1:9/simple/"),
    )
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
    wheels["mediapipe"] = package_index.write_sdist(
        "mediapipe", pinned()["mediapipe"], str(sources), prologue="open(%r, 'w').close()" % str(marker)
    )
    env_dir = str(tmp_path / "python")
    with package_index.PackageIndex(wheels) as index:
        done = run_installer(env_dir, index.url)
        requested = index.requested()
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1].startswith("deps: engines not installed, pip could not install them all: ")
    assert not marker.exists()
    assert "/files/" + os.path.basename(wheels["mediapipe"]) not in requested
    assert not os.path.exists(os.path.join(env_dir, ".engines-stamp"))
    found = subprocess.run(
        [os.path.join(env_dir, "bin", "python3"), "-c", "import mediapipe"],
        capture_output=True,
        env=pip_environment("http://127.0.0.1:9/simple/"),
    )
    assert found.returncode != 0


@pytest.mark.parametrize(
    "case", ["link_to_a_broken_environment", "link_to_a_folder", "foreign_folder", "file", "another_users_environment"]
)
def test_what_the_step_did_not_make_is_set_aside_with_one_line_never_followed_or_deleted(tmp_path, closed_port, case):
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
    elif case == "another_users_environment":
        # What an environment of this step looks like, but another user's, with that user's other files.
        (target / "pyvenv.cfg").write_text("home = /nowhere\n")
        (target / "engines-install.log").write_text("")
        (target / "lib").mkdir()
        for base, dirs, names in os.walk(target):
            for name in [base] + [os.path.join(base, entry) for entry in dirs + names]:
                os.lchown(name, OTHER_USER, OTHER_USER)
        os.rename(target, env_dir)
        target = home / "python"
        what = "a folder that belongs to another user"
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
    assert lines[0] == (
        "deps: %s was %s: set aside, untouched, as %s; a new environment is made in its place" % (env_dir, what, aside)
    )
    assert lines[1].startswith("deps: engines not installed, the Python package index could not be reached: ")
    assert leftovers(str(home)) == ["python.set-aside-1"]
    if case.startswith("link"):
        assert os.readlink(aside) == str(target)
        assert snapshot(str(target)) == kept
    elif case in ("foreign_folder", "another_users_environment"):
        assert snapshot(aside) == kept
        if case == "another_users_environment":
            assert {os.lstat(os.path.join(aside, name)).st_uid for name in ["."] + list(kept)} == {OTHER_USER}
    else:
        with open(aside, encoding="utf-8") as handle:
            assert handle.read() == "a file\n"
    assert os.path.isfile(os.path.join(env_dir, "pyvenv.cfg")) and not os.path.islink(env_dir)


def wait_for(condition, limit):
    """Polls `condition` until it holds or `limit` seconds pass; its last value."""
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.05)


def descendants(pid):
    """The processes below `pid` now, from /proc, each as a process descriptor (which a later process of the same
    id is never taken for)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents.setdefault(int(fields[1]), []).append(int(entry))
    found, level = {}, [pid]
    while level:
        level = [child for parent in level for child in parents.get(parent, [])]
        for child in level:
            with contextlib.suppress(ProcessLookupError):
                found[child] = os.pidfd_open(child)
    return found


def ended(handle, limit):
    """True once the process of the descriptor `handle` has ended (a zombie has), within `limit` seconds."""
    return bool(select.select([handle], [], [], limit)[0])


def kill_all(processes):
    for handle in processes.values():
        with contextlib.suppress(ProcessLookupError):
            signal.pidfd_send_signal(handle, signal.SIGKILL)


@contextlib.contextmanager
def hung_install(tmp_path, env_dir):
    """A step in its own process group, whose pip has started building the language-model engine, a build that never
    ends: (the step's process, the processes below it then, {pid: descriptor}, and the build's process id). What is
    left of them afterwards is ended."""
    marker = tmp_path / "build-started"
    wheels = package_index.build_wheels(str(tmp_path / "wheels"))
    sources = tmp_path / "sources"
    sources.mkdir()
    wheels["llama-cpp-python"] = package_index.write_sdist(
        "llama-cpp-python",
        pinned()["llama-cpp-python"],
        str(sources),
        prologue="import select as _select\nwith open(%r, 'w') as _out:\n    _out.write(str(os.getpid()))\n"
        "os.replace(%r, %r)\n_select.select([], [], [])\n" % (str(marker) + ".new", str(marker) + ".new", str(marker)),
    )
    below = {}
    with package_index.PackageIndex(wheels) as index:
        step = subprocess.Popen(
            ["/usr/bin/python3", package_index.INSTALLER, "--env", env_dir, "--pins", PINS],
            env=pip_environment(index.url),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            start_new_session=True,
        )
        try:
            assert wait_for(marker.exists, 120 * time_scale()), "the build never started"
            builder = int(marker.read_text())
            below = descendants(step.pid)
            assert builder in below
            yield step, below, builder
        finally:
            kill_all(below)
            if step.poll() is None:
                os.killpg(step.pid, signal.SIGKILL)
            step.wait()
            for handle in below.values():
                os.close(handle)


def test_pip_and_its_build_end_with_a_killed_step(tmp_path):
    with hung_install(tmp_path, str(tmp_path / "python")) as (step, below, builder):
        os.killpg(step.pid, signal.SIGKILL)
        step.wait()
        assert [pid for pid, handle in below.items() if not ended(handle, 60)] == []


def test_a_killed_steps_fresh_environment_is_swept_by_the_next_run_and_a_running_ones_is_kept(tmp_path, closed_port):
    home = tmp_path / "home"
    home.mkdir()
    env_dir = str(home / "python")
    offline = "http://127.0.0.1:%d/simple/" % closed_port
    with hung_install(tmp_path, env_dir) as (step, below, builder):
        staging = [name for name in os.listdir(home) if name.startswith(STAGING_PREFIX) and os.path.isdir(home / name)]
        assert len(staging) == 1, os.listdir(home)
        # Another run meanwhile leaves the running one's fresh environment alone.
        beside = run_installer(env_dir, offline)
        assert beside.returncode == 0, beside.stdout + beside.stderr
        assert os.path.isfile(home / staging[0] / "pyvenv.cfg")
        os.killpg(step.pid, signal.SIGKILL)
        step.wait()
        kill_all(below)  # nothing of the killed run is still writing there
        assert [pid for pid, handle in below.items() if not ended(handle, 60)] == []
    assert os.path.isdir(home / staging[0])
    after = run_installer(env_dir, offline)
    assert after.returncode == 0, after.stdout + after.stderr
    assert leftovers(str(home)) == []


def _ended_process_id():
    done = subprocess.Popen(["/bin/true"])
    done.wait()
    return done.pid


@pytest.mark.parametrize(
    "tag, owner, swept",
    [
        # An earlier release named its fresh environments after its process, with two dashes; that process is gone.
        ("-{ended}", None, True),
        ("-{running}", None, False),
        ("-{ended}", OTHER_USER, False),  # another user's
        ("{ended}", None, False),  # not a form the step writes
        ("2024-05", None, False),
    ],
)
def test_only_the_steps_own_fresh_environments_are_swept_once_their_run_has_ended(
    tmp_path, closed_port, tag, owner, swept
):
    home = tmp_path / "home"
    home.mkdir()
    left = home / (STAGING_PREFIX + tag.format(ended=_ended_process_id(), running=os.getpid()))
    (left / "lib").mkdir(parents=True)
    (left / "pyvenv.cfg").write_text("home = /usr/bin\n")
    if owner is not None:
        for path in (left, left / "lib", left / "pyvenv.cfg"):
            os.lchown(path, owner, owner)
    done = run_installer(str(home / "python"), "http://127.0.0.1:%d/simple/" % closed_port)
    assert done.returncode == 0, done.stdout + done.stderr
    assert os.path.exists(left) != swept
