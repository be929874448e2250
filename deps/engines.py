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

usage: engines.py [--env DIR] [--pins FILE]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_ENV = os.path.join(ROOT, "deps", "python")
DEFAULT_PINS = os.path.join(ROOT, "deps", "engines.txt")
BASE_PYTHON = "/usr/bin/python3"
STAMP_NAME = ".engines-stamp"
LOG_NAME = "engines-install.log"
PROBE_TIMEOUT_SECONDS = "5"
INSTALL_TIMEOUT_SECONDS = "60"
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
        done = subprocess.run([env_python(env), "-c", "import sys; sys.exit(sys.prefix == sys.base_prefix)"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        return False
    return done.returncode == 0


def make_env(env):
    """Makes the environment when it is missing or broken; None, or why it could not be made."""
    if env_works(env):
        return None
    if os.path.lexists(env):
        ours = os.path.isfile(os.path.join(env, "pyvenv.cfg"))
        empty = os.path.isdir(env) and not os.path.islink(env) and not os.listdir(env)
        if not ours and not empty:
            return "%s is there but is not a Python environment" % shown(env)
        shutil.rmtree(env)  # a broken environment of this step's own: made again
    done = subprocess.run([BASE_PYTHON, "-m", "venv", "--system-site-packages", "--without-pip", env],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0 or not env_works(env):
        lines = [line for line in done.stdout.splitlines() if line.strip()]
        return "the Python environment %s could not be made%s" % (shown(env), ": " + lines[-1] if lines else "")
    return None


def installed_versions(env, pins):
    """{name: version or None} of the pinned distributions as the environment's interpreter sees them."""
    script = ("import json, sys\nfrom importlib import metadata\nfound = {}\nfor name in sys.argv[1:]:\n"
              "    try:\n        found[name] = metadata.version(name)\n"
              "    except Exception:\n        found[name] = None\nprint(json.dumps(found))\n")
    try:
        done = subprocess.run([env_python(env), "-c", script, *[pin.name for pin in pins]],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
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
    say("engines not installed, %s: %s. Reelvane builds, passes its tests and shows every screen without them, and "
        "names the missing one where it is needed; `make deps` with access to the Python package index installs "
        "them%s." % (reason, describe(pins), answer))


def pip_command(env, arguments, retries, timeout):
    return [env_python(env), "-m", "pip", *arguments, "--no-input", "--disable-pip-version-check",
            "--retries", retries, "--timeout", timeout]


def pip_environment():
    environment = dict(os.environ)
    environment.setdefault("CMAKE_ARGS", LLAMA_CMAKE_ARGS)
    return environment


def pip(env, arguments, log, retries, timeout):
    with open(log, "a", encoding="utf-8") as out:
        out.write("$ pip %s\n" % " ".join(arguments))
        out.flush()
        done = subprocess.run(pip_command(env, arguments, retries, timeout), stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, env=pip_environment())
    return done.returncode == 0


def served(output, version):
    """True when `pip index versions` output lists `version`."""
    for line in output.splitlines():
        if line.startswith("Available versions:"):
            return any(same_version(listed.strip(), version) for listed in line.split(":", 1)[1].split(","))
    return False


def look_up(env, pins, log):
    """The quick look at the index (no retries, a short time limit): None when it serves every pinned version,
    else why not. The first package's page tells whether the index answers at all; the others are asked at once."""
    def start(pin):
        return subprocess.Popen(pip_command(env, ["index", "versions", pin.name], "0", PROBE_TIMEOUT_SECONDS),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, env=pip_environment())

    def finish(pin, process):
        output = process.communicate()[0]
        with open(log, "a", encoding="utf-8") as out:
            out.write("$ pip index versions %s\n%s" % (pin.name, output))
        return process.returncode == 0 and served(output, pin.version)

    if not finish(pins[0], start(pins[0])):
        return "the Python package index could not be reached"
    asked = [(pin, start(pin)) for pin in pins[1:]]
    refused = [pin for pin, process in asked if not finish(pin, process)]
    if refused:
        return "the Python package index does not serve %s" % ", ".join(
            "%s %s" % (pin.name, pin.version) for pin in refused)
    return None


def install(env, pins_path):
    """Brings the environment to the pinned list; prints nothing when it is there already. Always returns 0."""
    pins = read_pins(pins_path)
    with open(pins_path, "rb") as handle:
        wanted = handle.read()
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
    # The quick look, so that an offline `make deps` stays quick and says everything in one line.
    problem = look_up(env, pins, log)
    if problem:
        report_missing(problem, missing, log)
        return 0
    say("installing the engines of %s into %s from the Python package index (the first time takes several "
        "minutes: llama-cpp-python compiles)" % (shown(pins_path), shown(env)))
    done = pip(env, ["install", "--prefer-binary", "-r", pins_path], log, "2", INSTALL_TIMEOUT_SECONDS)
    missing = missing_pins(env, pins)
    if not done or missing:
        report_missing("pip could not install them all", missing or pins, log)
        return 0
    with open(stamp, "wb") as handle:
        handle.write(wanted)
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
