#!/usr/bin/python3
"""Installs the workers' engines (deps/engines.txt) from the Python package index; the last step of `make deps`.

The engines go into a virtual environment of Debian's python3 made with its system packages (numpy, OpenCV and
Pillow come from Debian) and without a pip of its own: Debian's pip, seen through the system packages, installs
into it. The build's runtime folder reads that environment (cmake/runtime.cmake), so its default place is
deps/python; --env names another one (a runtime folder's own python/, as the tests make).

pip's own settings (PIP_INDEX_URL, pip.conf, ...) choose the index. The install runs again only when the pinned
list differs from the one of the last complete install, which is kept in the environment. A first quick look
at the index (no retries, a short time limit) decides whether to try: when the index cannot be reached, or does
not serve every pinned package, one line says which engines are missing and what they are for, and the step ends
with 0, because the build, the tests (which use stand-ins) and every screen work without them.

An install is all or nothing: pip installs into a fresh environment beside the one in use, which takes its place
only when every pinned version is in it; a failed, stopped or overlong install leaves the environment in use as it
was. pip takes built wheels only, except for the packages that publish none (the language-model engine, which
compiles), so no other package's build code runs here. The whole step ends within a time limit
(REELVANE_ENGINES_TIME_LIMIT, in seconds) even when the index answers slowly without ever stalling.

What sits at the environment's place and was not made by this step (a link, a file, a folder that is not one of
its environments or is another user's) is never followed into or deleted: it is renamed aside, said in one line, and
a new environment is made in its place. pip and what it starts end with the step, however the step ends; a fresh
environment that a killed step left is removed by the next run, once the lock that its run held is free.

usage: engines.py [--env DIR] [--pins FILE]
"""

import argparse
import ctypes
import errno
import fcntl
import json
import os
import re
import secrets
import shutil
import signal
import stat
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_ENV = os.path.join(ROOT, "deps", "python")
DEFAULT_PINS = os.path.join(ROOT, "deps", "engines.txt")
BASE_PYTHON = "/usr/bin/python3"
STAMP_NAME = ".engines-stamp"
LOG_NAME = "engines-install.log"
# Written into every environment this step makes; with the log, which an earlier release of the step left in each
# of its environments, it tells the step's own environments from anything else at that place.
MARK_NAME = ".engines-env"
# A fresh environment is `.<name>.installing-<pid>-<8 hex digits>` beside the one in use, and the file of the same
# name with ".lock" added is locked by its run for as long as that run lives.
STAGING_PREFIX = ".installing-"
STAGING_TAG = re.compile(r"\d+-[0-9a-f]{8}")
LOCK_SUFFIX = ".lock"
# An earlier release named its fresh environments `.<name>.installing--<pid>`, and held no lock.
EARLIER_STAGING_TAG = re.compile(r"-(\d+)")
SET_ASIDE_SUFFIX = ".set-aside-"
PROBE_TIMEOUT_SECONDS = "5"
INSTALL_TIMEOUT_SECONDS = "60"
TIME_LIMIT_VARIABLE = "REELVANE_ENGINES_TIME_LIMIT"
DEFAULT_TIME_LIMIT_SECONDS = 45 * 60
# The packages that publish no built wheel, so pip builds them from source; every other one comes as a wheel.
SOURCE_BUILT = ("llama-cpp-python",)
# Only the CPU build of the language-model engine (the package compiles on install).
LLAMA_CMAKE_ARGS = "-DGGML_CUDA=OFF"

# name[extras]==version  # purpose
PIN_LINE = re.compile(r"^([A-Za-z0-9][A-Za-z0-9._-]*)(?:\[[^\]]*\])?==([^\s#;]+)\s*(?:#\s*(.*))?$")


class Pin:
    def __init__(self, name, version, purpose):
        self.name = name
        self.version = version
        self.purpose = purpose or "the workers"


def read_pins(path):
    pins = []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            match = PIN_LINE.match(line)
            if not match:
                raise SystemExit("deps: %s: not a pinned requirement: %s" % (shown(path), line))
            pins.append(Pin(match.group(1), match.group(2), match.group(3)))
    return pins


def shown(path):
    """The path as the person reads it: relative to the project when inside it."""
    absolute = os.path.abspath(path)
    return os.path.relpath(absolute, ROOT) if absolute.startswith(ROOT + os.sep) else absolute


def say(text):
    print("deps: " + text, flush=True)


def env_python(env):
    return os.path.join(env, "bin", "python3")


def env_works(env):
    """True when `env` is a virtual environment whose interpreter starts."""
    if not os.path.isfile(os.path.join(env, "pyvenv.cfg")):
        return False
    try:
        done = subprocess.run(
            [env_python(env), "-c", "import sys; sys.exit(sys.prefix == sys.base_prefix)"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
    except OSError:
        return False
    return done.returncode == 0


def owned(path, kind):
    """True when `path` itself (a link not followed) is of `kind` (stat.S_ISDIR, stat.S_ISREG) and this user's."""
    try:
        info = os.lstat(path)
    except OSError:
        return False
    return kind(info.st_mode) and info.st_uid == os.geteuid()


def made_here(env):
    """True when `env` is a folder (not a link) of this user's that this step made as an environment."""
    if not owned(env, stat.S_ISDIR) or not owned(os.path.join(env, "pyvenv.cfg"), stat.S_ISREG):
        return False
    return any(owned(os.path.join(env, name), stat.S_ISREG) for name in (MARK_NAME, LOG_NAME))


def set_aside(env):
    """Renames what is at `env` to the first free `<env>.set-aside-N` and says so; the name, or None when that
    failed (then the line says why)."""
    if os.path.islink(env):
        what = "a link to %s" % os.readlink(env)
    elif os.path.isdir(env) and not owned(env, stat.S_ISDIR):
        what = "a folder that belongs to another user"
    elif os.path.isdir(env):
        what = "a folder that is not a Python environment made by `make deps`"
    else:
        what = "not a folder"
    number = 1
    while os.path.lexists(env + SET_ASIDE_SUFFIX + str(number)):
        number += 1
    aside = env + SET_ASIDE_SUFFIX + str(number)
    try:
        os.rename(env, aside)
    except OSError as error:
        say("%s is %s and could not be set aside: %s" % (shown(env), what, error.strerror))
        return None
    say(
        "%s was %s: set aside, untouched, as %s; a new environment is made in its place"
        % (shown(env), what, shown(aside))
    )
    return aside


def create_env(env):
    """Makes a new environment at `env` (missing or an empty folder); None, or why it could not be made."""
    done = subprocess.run(
        [BASE_PYTHON, "-m", "venv", "--system-site-packages", "--without-pip", env],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )
    if done.returncode != 0 or not env_works(env):
        lines = [line for line in done.stdout.splitlines() if line.strip()]
        return "the Python environment %s could not be made%s" % (shown(env), ": " + lines[-1] if lines else "")
    with open(os.path.join(env, MARK_NAME), "w", encoding="utf-8"):
        pass
    return None


def make_env(env):
    """Makes the environment when it is missing or broken; None, or why it could not be made. Only an environment
    of this step's own is ever removed; anything else at that place is set aside."""
    if made_here(env) and env_works(env):
        return None
    if os.path.lexists(env):
        if made_here(env):
            shutil.rmtree(env)  # a broken environment of this step's own: made again
        elif owned(env, stat.S_ISDIR) and not os.listdir(env):
            os.rmdir(env)
        elif set_aside(env) is None:
            return "%s could not be set aside" % shown(env)
    return create_env(env)


def installed_versions(env, pins):
    """{name: version or None} of the pinned distributions as the environment's interpreter sees them."""
    script = (
        "import json, sys\nfrom importlib import metadata\nfound = {}\nfor name in sys.argv[1:]:\n"
        "    try:\n        found[name] = metadata.version(name)\n"
        "    except Exception:\n        found[name] = None\nprint(json.dumps(found))\n"
    )
    try:
        done = subprocess.run(
            [env_python(env), "-c", script, *[pin.name for pin in pins]],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        return json.loads(done.stdout) if done.returncode == 0 else {}
    except (OSError, ValueError):
        return {}


def same_version(left, right):
    def parts(text):
        return [int(part) if part.isdigit() else part for part in str(text).split(".")]

    return left is not None and parts(left) == parts(right)


def missing_pins(env, pins):
    found = installed_versions(env, pins) if env_works(env) else {}
    return [pin for pin in pins if not same_version(found.get(pin.name), pin.version)]


def describe(pins):
    """'a and b (purpose), c (other purpose)': the names grouped by what they are for, in the list's order."""
    groups = {}
    for pin in pins:
        groups.setdefault(pin.purpose, []).append(pin.name)
    return ", ".join("%s (%s)" % (" and ".join(names), purpose) for purpose, names in groups.items())


def report_missing(reason, pins, log):
    answer = " (pip's answer: %s)" % shown(log) if log and os.path.isfile(log) else ""
    say(
        "engines not installed, %s: %s. Reelvane builds, passes its tests and shows every screen without them, and "
        "names the missing one where it is needed; `make deps` with access to the Python package index installs "
        "them%s." % (reason, describe(pins), answer)
    )


def pip_command(env, arguments, retries, timeout):
    return [
        env_python(env),
        "-m",
        "pip",
        *arguments,
        "--no-input",
        "--disable-pip-version-check",
        "--retries",
        retries,
        "--timeout",
        timeout,
    ]


class Deadline:
    """The step's overall time limit: REELVANE_ENGINES_TIME_LIMIT seconds, 45 minutes when unset."""

    def __init__(self):
        try:
            self.seconds = float(os.environ.get(TIME_LIMIT_VARIABLE, ""))
        except ValueError:
            self.seconds = 0
        if not self.seconds > 0:
            self.seconds = DEFAULT_TIME_LIMIT_SECONDS
        self.end = time.monotonic() + self.seconds

    def left(self):
        return max(self.end - time.monotonic(), 0.0)

    def text(self):
        if self.seconds >= 120 and self.seconds % 60 == 0:
            return "%d minutes" % (self.seconds // 60)
        return "%g seconds" % self.seconds


class OutOfTime(Exception):
    pass


# The pip processes running now, each under a keeper that leads its own process group, which a stop or the time
# limit ends whole.
RUNNING = set()
# The keeper runs the command given after this step's process id and ends its whole process group (pip and what pip
# started, a build for instance) when it is asked to end, and when this step ends in any way, a kill included.
KEEPER = """import ctypes, os, signal, subprocess, sys
signal.signal(signal.SIGTERM, lambda signum, frame: os.killpg(0, signal.SIGKILL))
ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG: SIGTERM when the step ends
if os.getppid() != int(sys.argv[1]):  # it ended before that
    os.killpg(0, signal.SIGKILL)
sys.exit(subprocess.call(sys.argv[2:]))
"""


def start_process(command, **options):
    process = subprocess.Popen(
        [BASE_PYTHON, "-I", "-c", KEEPER, str(os.getpid()), *command],
        stdin=subprocess.DEVNULL,
        start_new_session=True,
        env=pip_environment(),
        **options
    )
    RUNNING.add(process)
    return process


def end_process(process):
    """Ends the process's group (pip and what it started, a compiler for instance) and reaps the process."""
    for sent in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sent)
        except OSError:
            pass
        try:
            process.communicate(timeout=5)
            break
        except subprocess.TimeoutExpired:
            continue
    process.wait()
    RUNNING.discard(process)


def end_all():
    for process in list(RUNNING):
        end_process(process)


def finish_process(process, deadline):
    """(return code, output) of the process, or OutOfTime when the limit passes first (the process ended)."""
    try:
        output = process.communicate(timeout=deadline.left())[0]
    except subprocess.TimeoutExpired:
        end_all()
        raise OutOfTime()
    RUNNING.discard(process)
    return process.returncode, output


def pip_environment():
    environment = dict(os.environ)
    environment.setdefault("CMAKE_ARGS", LLAMA_CMAKE_ARGS)
    return environment


def pip(env, arguments, log, retries, timeout, deadline):
    with open(log, "a", encoding="utf-8") as out:
        out.write("$ pip %s\n" % " ".join(arguments))
        out.flush()
        process = start_process(pip_command(env, arguments, retries, timeout), stdout=out, stderr=subprocess.STDOUT)
        return finish_process(process, deadline)[0] == 0


def served(output, version):
    """True when `pip index versions` output lists `version`."""
    for line in output.splitlines():
        if line.startswith("Available versions:"):
            return any(same_version(listed.strip(), version) for listed in line.split(":", 1)[1].split(","))
    return False


def look_up(env, pins, log, deadline):
    """The quick look at the index (no retries, a short time limit): None when it serves every pinned version,
    else why not. The first package's page tells whether the index answers at all; the others are asked at once."""

    def start(pin):
        return start_process(
            pip_command(env, ["index", "versions", pin.name], "0", PROBE_TIMEOUT_SECONDS),
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )

    def finish(pin, process):
        returncode, output = finish_process(process, deadline)
        with open(log, "a", encoding="utf-8") as out:
            out.write("$ pip index versions %s\n%s" % (pin.name, output))
        return returncode == 0 and served(output, pin.version)

    if not finish(pins[0], start(pins[0])):
        return "the Python package index could not be reached"
    asked = [(pin, start(pin)) for pin in pins[1:]]
    refused = [pin for pin, process in asked if not finish(pin, process)]
    if refused:
        return "the Python package index does not serve %s" % ", ".join(
            "%s %s" % (pin.name, pin.version) for pin in refused
        )
    return None


def format_options():
    """pip's options that take built wheels only, but for the packages that publish none."""
    return ["--only-binary", ":all:", "--no-binary", ",".join(SOURCE_BUILT)]


def claim_staging(env):
    """A free place for a fresh environment beside `env`, made as an empty folder, and the open lock file that marks
    it as this run's while the run lives: (path, lock descriptor)."""
    folder, name = os.path.split(env)
    while True:
        staging = os.path.join(folder, ".%s%s%d-%s" % (name, STAGING_PREFIX, os.getpid(), secrets.token_hex(4)))
        try:
            lock = os.open(
                staging + LOCK_SUFFIX, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644
            )
        except FileExistsError:
            continue
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            # A sweep may have taken the lock file away between its making and its locking: then try another.
            if os.path.samestat(os.fstat(lock), os.lstat(staging + LOCK_SUFFIX)):
                os.mkdir(staging)
                return staging, lock
        except OSError:
            pass
        os.close(lock)


def release_staging(staging, lock):
    if owned(staging, stat.S_ISDIR):
        shutil.rmtree(staging, ignore_errors=True)
    try:
        os.unlink(staging + LOCK_SUFFIX)
    except OSError:
        pass
    os.close(lock)


def ended_run_lock(path):
    """The lock file at `path`, open and locked, when it is this user's and no running step holds it; else None."""
    try:
        lock = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        info = os.fstat(lock)
        if stat.S_ISREG(info.st_mode) and info.st_uid == os.geteuid():
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            if os.path.samestat(info, os.lstat(path)):
                return lock
    except OSError:
        pass
    os.close(lock)
    return None


def sweep_staging(env):
    """Removes the fresh environments that earlier runs left behind when they were killed: only in the forms this
    step writes, only this user's, and only once their run has ended, which the lock that the run held proves (an
    earlier release's, which held none, once its process is gone)."""
    folder, name = os.path.split(env)
    prefix = "." + name + STAGING_PREFIX
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    for entry in entries:
        tag = entry[len(prefix) :] if entry.startswith(prefix) else ""
        path = os.path.join(folder, entry)
        if tag.endswith(LOCK_SUFFIX) and STAGING_TAG.fullmatch(tag[: -len(LOCK_SUFFIX)]):
            lock = ended_run_lock(path)
            if lock is not None:
                release_staging(path[: -len(LOCK_SUFFIX)], lock)
            continue
        earlier = EARLIER_STAGING_TAG.fullmatch(tag)
        if not earlier or not owned(path, stat.S_ISDIR):
            continue
        try:
            os.kill(int(earlier.group(1)), 0)
            continue  # still installing
        except ProcessLookupError:
            shutil.rmtree(path, ignore_errors=True)
        except (OSError, OverflowError):
            continue


def relocate(staging, env):
    """Points the fresh environment's own files (its scripts' first lines, pyvenv.cfg) at the place it moves to."""
    place = re.compile(re.escape(staging.encode()) + rb"(?=[/\s\"']|$)")
    bin_dir = os.path.join(staging, "bin")
    paths = [os.path.join(staging, "pyvenv.cfg")] + [os.path.join(bin_dir, name) for name in os.listdir(bin_dir)]
    for path in paths:
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as handle:
            data = handle.read()
        moved = place.sub(lambda found: env.encode(), data)
        if moved == data:
            continue
        mode = os.stat(path).st_mode
        with open(path + ".tmp", "wb") as handle:
            handle.write(moved)
        os.chmod(path + ".tmp", mode)
        os.replace(path + ".tmp", path)


RENAME_EXCHANGE = 2
AT_FDCWD = -100


def exchange(left, right):
    """Swaps two folders in one step where the system can, else one after the other."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.renameat2(AT_FDCWD, left.encode(), AT_FDCWD, right.encode(), RENAME_EXCHANGE) == 0:
            return
        code = ctypes.get_errno()
        if code not in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
            raise OSError(code, os.strerror(code), left)
    except AttributeError:
        pass
    middle = left + ".swap"
    os.rename(left, middle)
    os.rename(right, left)
    os.rename(middle, right)


def stopped(signum, frame):
    raise KeyboardInterrupt()


def install_fresh(env, pins_path, pins, wanted, log, deadline):
    """Installs every pin into a fresh environment and puts it in `env`'s place; None, or why it did not."""
    staging, lock = claim_staging(env)
    try:
        problem = create_env(staging)
        if problem:
            return problem
        done = pip(
            staging, ["install", *format_options(), "-r", pins_path], log, "2", INSTALL_TIMEOUT_SECONDS, deadline
        )
        if not done or missing_pins(staging, pins):
            return "pip could not install them all"
        with open(os.path.join(staging, STAMP_NAME), "wb") as handle:
            handle.write(wanted)
        shutil.copy2(log, os.path.join(staging, LOG_NAME))
        relocate(staging, env)
        exchange(env, staging)  # the staging place now holds the environment that was in use
        return None
    finally:
        end_all()
        release_staging(staging, lock)


def install(env, pins_path):
    """Brings the environment to the pinned list; prints nothing when it is there already. Returns 0, or 130 when
    a signal stopped the install."""
    deadline = Deadline()
    pins = read_pins(pins_path)
    with open(pins_path, "rb") as handle:
        wanted = handle.read()
    sweep_staging(env)
    problem = make_env(env)
    if problem:
        report_missing(problem, pins, None)
        return 0
    stamp = os.path.join(env, STAMP_NAME)
    try:
        with open(stamp, "rb") as handle:
            if handle.read() == wanted:
                return 0
    except OSError:
        pass

    missing = missing_pins(env, pins)
    if not missing:  # only the list's comments changed, or another run installed the same versions
        with open(stamp, "wb") as handle:
            handle.write(wanted)
        return 0

    log = os.path.join(env, LOG_NAME)
    with open(log, "w", encoding="utf-8"):
        pass
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stopped)
    try:
        # The quick look, so that an offline `make deps` stays quick and says everything in one line.
        problem = look_up(env, pins, log, deadline)
        if problem:
            report_missing(problem, missing, log)
            return 0
        say(
            "installing the engines of %s into %s from the Python package index (the first time takes several "
            "minutes: llama-cpp-python compiles)" % (shown(pins_path), shown(env))
        )
        problem = install_fresh(env, pins_path, pins, wanted, log, deadline)
    except OutOfTime:
        problem = "the install did not end within %s (%s sets the limit in seconds)" % (
            deadline.text(),
            TIME_LIMIT_VARIABLE,
        )
    except KeyboardInterrupt:
        end_all()
        say("the engines' install was stopped; the environment %s is as it was" % shown(env))
        return 130
    finally:
        end_all()
    if problem:
        report_missing(problem, missing, log)
        return 0
    say("engines installed: %s" % describe(pins))
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description="Install the workers' engines from the Python package index.")
    parser.add_argument("--env", default=DEFAULT_ENV, help="the virtual environment (default: deps/python)")
    parser.add_argument("--pins", default=DEFAULT_PINS, help="the pinned list (default: deps/engines.txt)")
    args = parser.parse_args(argv)
    return install(os.path.abspath(args.env), os.path.abspath(args.pins))


if __name__ == "__main__":
    sys.exit(main())
