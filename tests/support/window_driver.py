"""The real application window under Xvfb, driven through WebKitWebDriver: what every window test shares.

A test module puts tests/support on sys.path, takes the application's path with executable_from_argv() before
unittest.main(), starts a Driver in private temporary folders (private_session_env) and waits for the interface
with Driver.wait_for_interface(). Run the test under tests/support/xvfb.sh.
"""
import base64
import collections
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

import step_times
from free_ports import free_port

EXECUTABLE = None  # the application under test (an absolute path), set by executable_from_argv
SESSION_FOLDERS = ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR")

INVOKE = """var done = arguments[arguments.length - 1];
window.__REELVANE__.invoke(arguments[0], arguments[1]).then(
  function (value) { done({ok: value === undefined ? null : value}); },
  function (error) { done({error: String(error)}); });"""

LISTEN = """var done = arguments[arguments.length - 1], name = arguments[0];
window.__received = window.__received || {};
window.__received[name] = [];
var handler = window.__REELVANE__.registerCallback(function (record) { window.__received[name].push(record); });
window.__REELVANE__.invoke('shell:event.listen', {event: name, handler: handler}).then(
  function (id) { done({ok: id}); }, function (error) { done({error: String(error)}); });"""


# Starts a command whose answer lands in window.__answers[key], so a long call never meets the script time-out.
START = """var key = arguments[0];
window.__answers = window.__answers || {};
window.__answers[key] = undefined;
window.__REELVANE__.invoke(arguments[1], arguments[2]).then(
  function (value) { window.__answers[key] = {ok: value === undefined ? null : value}; },
  function (error) { window.__answers[key] = {error: String(error)}; });"""


# Answers once the page has run every task queued before this script (a message posted now is queued after them),
# and a frame has been drawn since.
AFTER_QUEUED_TASKS = """var done = arguments[arguments.length - 1], channel = new MessageChannel();
channel.port1.onmessage = function () { requestAnimationFrame(function () { done(true); }); };
channel.port2.postMessage(null);"""


# What the application prints when it cannot listen on the automation port WebKitWebDriver gave it.
LOST_AUTOMATION_PORT = "Failed to start remote inspector server"


def note_retry(what):
    """Reports a step that is being tried again: on standard error and, under ctest, in the build's
    Testing/retries.log, which `make test` shows at its end whether the tests pass or not."""
    line = "%s: %s" % (os.path.basename(sys.argv[0]), what)
    sys.stderr.write("window_driver: %s\n" % line)
    binary_dir = os.environ.get("RV_BINARY_DIR")
    if binary_dir:
        os.makedirs(os.path.join(binary_dir, "Testing"), exist_ok=True)
        with open(os.path.join(binary_dir, "Testing", "retries.log"), "a") as log:
            log.write(line + "\n")


def executable_from_argv(usage):
    """Takes the application's path off the command line (the first argument) and returns it."""
    if len(sys.argv) < 2:
        sys.exit(usage)
    return use_executable(sys.argv.pop(1))


def use_executable(path):
    """Makes `path` the application the driver starts, and returns its absolute path."""
    global EXECUTABLE
    EXECUTABLE = os.path.abspath(path)
    step_times.start(sys.argv[0])  # REELVANE_WINDOW_STEP_TIMES: where the run's time goes
    return EXECUTABLE


def require_tools(*names):
    """Fails (a missing tool is never a quiet skip) unless every program named is on the search path."""
    for name in names:
        if not shutil.which(name):
            raise RuntimeError("%s is required" % name)


def wait_until(predicate, timeout=60.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(interval)


# Variables that move one of the application's own folders elsewhere: a private session takes none of them from
# the environment it starts in.
FOLDER_VARIABLES = ("REELVANE_RECOVERY_BASE", "REELVANE_PROJECT_CACHE", "REELVANE_MODELS_DIR", "REELVANE_DEBUG_DIR")


def private_session_env(root):
    """The environment of an application run whose every folder lies under `root` (created 0700)."""
    env = {name: value for name, value in os.environ.items() if name not in FOLDER_VARIABLES}
    for variable, name in (
        ("XDG_CONFIG_HOME", "config"),
        ("XDG_DATA_HOME", "data"),
        ("XDG_CACHE_HOME", "cache"),
        ("XDG_RUNTIME_DIR", "runtime"),
        ("TMPDIR", "tmp"),
    ):
        env[variable] = os.path.join(root, name)
        os.makedirs(env[variable], mode=0o700)
    env["NO_AT_BRIDGE"] = "1"
    return env


class PrivateDisplay:
    """An X server of its own (Xvfb) for one application run, which the test may end (end()) to take the display
    away from the application. Inside its `with` block `env` (changed in place) names it for the application, and
    the test's own X helpers (xdotool: window_title, press_keys, ...) address it; both name the earlier display again
    after the block, which ends the server if the test did not."""

    def __init__(self, env):
        self.env = env
        self.server = None

    def __enter__(self):
        readable, writable = os.pipe()
        try:
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(writable), "-nolisten", "tcp", "-screen", "0", "1600x1000x24"],
                pass_fds=(writable,),
                stderr=subprocess.DEVNULL,
            )
            os.close(writable)
            writable = None
            answer = b""
            deadline = time.monotonic() + 60
            while not answer.endswith(b"\n"):
                ready, _, _ = select.select([readable], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(readable, 16) if ready else b""
                if not chunk:
                    self.end()
                    raise RuntimeError("Xvfb reported no display")
                answer += chunk
        finally:
            os.close(readable)
            if writable is not None:
                os.close(writable)
        self.earlier = {"env": self.env.get("DISPLAY"), "test": os.environ.get("DISPLAY")}
        self.env["DISPLAY"] = os.environ["DISPLAY"] = ":" + answer.decode().strip()
        return self

    def end(self):
        """Ends the X server (the application loses its display) and waits until it has gone."""
        if self.server is not None and self.server.poll() is None:
            self.server.kill()
        if self.server is not None:
            self.server.wait(timeout=60)

    def __exit__(self, *exception):
        self.end()
        for variables, earlier in ((self.env, self.earlier["env"]), (os.environ, self.earlier["test"])):
            if earlier is None:
                variables.pop("DISPLAY", None)
            else:
                variables["DISPLAY"] = earlier
        return False


class Driver:
    """A WebKitWebDriver process and one session on the application."""

    def __init__(self, env):
        # The application must never write into the real home: every folder of the session is a temporary one.
        temp = os.path.realpath(tempfile.gettempdir()) + os.sep
        for variable in SESSION_FOLDERS:
            if not os.path.realpath(env.get(variable) or "/").startswith(temp):
                raise RuntimeError("%s must name a temporary folder, not %r" % (variable, env.get(variable)))
        if EXECUTABLE is None:
            raise RuntimeError("window_driver.EXECUTABLE names no application (use executable_from_argv)")
        options = {"binary": EXECUTABLE, "args": ["--automation"]}
        self.env = env
        # WebKitWebDriver picks a free port for the application's automation server, and the application binds it
        # only seconds later: on a busy machine another program may take it in between. The application then runs
        # without one ("Failed to start remote inspector server ... Address already in use" on its standard error,
        # which it shares with the driver) and the driver waits for it forever. Only that start is ended and made
        # again, on a new port, and the restart is noted for `make test` to show. Any other start is waited for.
        for attempt in range(3):
            self._start_driver(env)
            answer, lost_port = self._open_session(options)
            if not lost_port:
                break
            note_retry("the application could not open its automation port (%s); started it again" % lost_port)
            self._end_driver_and_application()
        else:
            raise RuntimeError("three starts of the application could not open their automation port")
        if "sessionId" not in answer.get("value", {}):
            raise RuntimeError("no session: %r" % answer)
        self.session = answer["value"]["sessionId"]

    def _open_session(self, options, timeout=600):
        """Asks the driver for a session: (its answer, None), or (None, the line) once the application reported that
        it could not open its automation port. The wait is generous: starting the application and loading its page
        can take minutes on a loaded machine."""
        answer = {}

        def ask():
            try:
                answer["value"] = self.request(
                    "POST",
                    "/session",
                    {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}},
                    timeout=timeout,
                )
            except OSError as error:
                answer["error"] = error

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        while asking.is_alive():
            lost = self._driver_log_line(LOST_AUTOMATION_PORT)
            if lost:
                return None, lost
            asking.join(0.2)
        if "error" in answer:
            raise RuntimeError(
                "no session within %d s (%s); the driver's output ended with:\n%s\nThe application's "
                "log ended with:\n%s" % (timeout, answer["error"], self._driver_log_tail(), _log_tail(self.env))
            )
        return answer["value"], None

    def _driver_log_line(self, part):
        try:
            with open(self.driver_log, errors="replace") as log:
                return next((line.strip() for line in log if part in line), None)
        except OSError:
            return None

    def application_output(self):
        """What the application (with its web engine's processes) printed on its standard error so far; the driver
        passes it on into its own output."""
        try:
            with open(self.driver_log, errors="replace") as log:
                return log.read()
        except OSError as error:
            return "(no output: %s)" % error

    def _driver_log_tail(self, lines=30):
        try:
            with open(self.driver_log, errors="replace") as log:
                return "".join(log.readlines()[-lines:])
        except OSError as error:
            return "(no output: %s)" % error

    def _start_driver(self, env):
        # The driver's output, and the application's (which it passes on), go to a file of the run.
        self.driver_log = os.path.join(env["TMPDIR"], "webdriver-%d.log" % time.monotonic_ns())
        with open(self.driver_log, "wb") as log:
            self.port = free_port()
            self.base = "http://127.0.0.1:%d" % self.port
            self.process = subprocess.Popen(
                ["WebKitWebDriver", "--port=%d" % self.port], env=env, stdout=log, stderr=subprocess.STDOUT
            )
        if not wait_until(lambda: self._ready() or self.process.poll() is not None, timeout=120):
            raise RuntimeError("WebKitWebDriver did not start:\n" + self._driver_log_tail())
        if self.process.poll() is not None:
            raise RuntimeError("WebKitWebDriver ended at start:\n" + self._driver_log_tail())

    def _end_driver_and_application(self):
        # The whole tree the driver started (the application, and its web processes), looked up before the driver
        # ends and leaves them to init: a start made again while the first application still runs would only bring
        # that one to the front and end. The application is not always told apart among the driver's children (a
        # wrapper script runs it under another name), so every process below the driver goes.
        started = [process.pid for process in processes_below(self.process.pid)]
        self.process.kill()
        self.process.wait(timeout=30)
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in started:
            wait_until(lambda pid=pid: is_gone(pid), timeout=30)

    def _ready(self):
        try:
            return self.request("GET", "/status", timeout=5)["value"].get("ready", False)
        except OSError:
            return False

    def request(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            self.base + path, data=data, method=method, headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())
        except urllib.error.HTTPError as error:
            return json.loads(error.read())

    def session_request(self, method, path, body=None):
        value = self.request(method, "/session/%s%s" % (self.session, path), body)["value"]
        # A page that crashed or hung ends the session: every later request would fail alike, so the first one
        # fails the test, with the application's own account of it.
        if (
            isinstance(value, dict)
            and value.get("error") == "invalid session id"
            and "crash" in value.get("message", "")
        ):
            raise AssertionError(
                "the application's page went away (%s); its log ended with:\n%s"
                % (value["message"], _log_tail(self.env))
            )
        return value

    def run(self, script, *args):
        return self.session_request("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.session_request("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        return self.run_async(INVOKE, name, {} if args is None else args)

    def start_command(self, key, name, args=None):
        """Starts a command that may outlast the driver's script time-out (a render, a transcription); its answer
        is then taken with command_answer(key)."""
        self.run(START, key, name, {} if args is None else args)

    def command_answer(self, key, timeout=600.0):
        """The answer of the command started under `key`, {"ok": value} or {"error": text}, waited for; None when
        none came within `timeout` seconds."""
        if not wait_until(
            lambda: self.run("return window.__answers[arguments[0]] !== undefined", key), timeout=timeout, interval=0.25
        ):
            return None
        return self.run("return window.__answers[arguments[0]]", key)

    def invoke_long(self, name, args=None, timeout=600.0):
        """Calls a command that may outlast the driver's script time-out and returns its answer (command_answer)."""
        key = "%s-%d" % (name, time.monotonic_ns())
        self.start_command(key, name, args)
        return self.command_answer(key, timeout)

    def call(self, name, args=None, timeout=600.0):
        """Calls a command (or a "shell:" facility) the way the interface does and returns its value; raises
        AssertionError naming the command and its answer when it answered an error, or nothing within `timeout`
        seconds."""
        answer = self.invoke_long(name, args, timeout)
        if answer is None:
            raise AssertionError("%s did not answer within %d s" % (name, timeout))
        if "ok" not in answer:
            raise AssertionError("%s: %r" % (name, answer))
        return answer["ok"]

    def open_untitled_project(self):
        """Creates an untitled project and makes it the active one, as the interface does on a new project;
        returns its cache folder."""
        folder = self.call("create_untitled_project")["cache_folder"]
        self.call("set_active_project_cache", {"cacheFolder": folder})
        return folder

    def screenshot(self):
        """What the window shows, as PNG bytes. The driver answers with the view's next drawing, and a view drawn
        without compositing draws only when something on the page changes: a still page would leave the request
        unanswered. A one-pixel dot in the top left corner keeps the page drawing until the picture is back."""
        self.run(
            """var dot = document.createElement('div');
dot.id = '__screenshot-tick';
dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;z-index:2147483647;'
  + 'pointer-events:none';
document.documentElement.appendChild(dot);
dot.animate([{opacity: 0.5}, {opacity: 1}], {duration: 200, iterations: Infinity});"""
        )
        try:
            return base64.b64decode(self.session_request("GET", "/screenshot"))
        finally:
            self.run("var dot = document.getElementById('__screenshot-tick'); if (dot) dot.remove();")

    def save_screenshot(self, path):
        """Writes what the window shows to `path` (PNG), creating its folder."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        png = self.screenshot()
        with open(path, "wb") as out:
            out.write(png)

    def wait_for_interface(self):
        """Waits until the interface has loaded and its bridge is in place."""
        if not wait_until(
            lambda: self.run("return document.readyState === 'complete' && typeof window.__REELVANE__ === 'object'")
        ):
            raise RuntimeError("the interface did not load")

    def wait_for_first_render(self):
        """Waits until the interface drew its first render and ran that render's effects, and until every call
        those made (the listeners the interface registers at start, its close-request handler among them) has
        been handled. The effects run in a task React queued while it drew; a task queued after the render
        runs after them; then one call to the native side is answered only after every earlier one."""
        drawn = "var root = document.getElementById('root'); return !root || root.children.length > 0"
        if not wait_until(lambda: self.run(drawn)):
            raise RuntimeError("the interface drew nothing")
        self.run_async(AFTER_QUEUED_TASKS)
        self.invoke("shell:app.version")

    def close(self):
        """Ends the session and the driver, and waits until the application has gone too, so that a next start
        with the same folders is not handed over to this one by the single-instance guard."""
        application = application_pid(self) if EXECUTABLE is not None else None
        try:
            self.request("DELETE", "/session/%s" % self.session, timeout=30)
        except OSError:
            pass
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        if application is None or wait_until(lambda: is_gone(application), timeout=15):
            return
        # The driver does not always end the application it started (seen on loaded machines: the session is
        # deleted, the driver exits, the window stays). Ask it to quit as the desktop would, then insist.
        for signal_number, timeout in ((signal.SIGTERM, 60), (signal.SIGKILL, 30)):
            try:
                os.kill(application, signal_number)
            except ProcessLookupError:
                return
            if wait_until(lambda: is_gone(application), timeout=timeout):
                return
        raise RuntimeError("the application (pid %d) did not end" % application)


def save_screenshot(driver, name):
    """Saves the window's picture as <name>.png in the folder $REELVANE_WINDOW_SHOTS names, when it names one."""
    folder = os.environ.get("REELVANE_WINDOW_SHOTS")
    if folder:
        driver.save_screenshot(os.path.join(folder, name + ".png"))


def grab_display(region=None, output=("-f", "rawvideo", "-pix_fmt", "rgb24", "-"), check=True):
    """One frame of the display ($DISPLAY) through ffmpeg: the rectangle `region` (x, y, width, height) or the whole
    screen, written as `output` says (ffmpeg's output arguments; by default raw RGB bytes, which are returned)."""
    where = os.environ["DISPLAY"]
    size = []
    if region is not None:
        x, y, width, height = region
        where += "+%d,%d" % (x, y)
        size = ["-video_size", "%dx%d" % (width, height)]
    command = ["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", *size, "-i", where, "-frames:v", "1", *output]
    return subprocess.run(command, check=check, capture_output=True, timeout=120).stdout


def save_display_picture(name, region=None, check=True):
    """Saves what the display shows (all of it, or `region`) as <name>.png in the folder $REELVANE_WINDOW_SHOTS
    names, when it names one: also what lies outside the application's window, such as a native dialog."""
    folder = os.environ.get("REELVANE_WINDOW_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        grab_display(region, [os.path.join(folder, name + ".png")], check)


# ---- The application's processes ---------------------------------------------------------------------------


def _log_tail(env, lines=30):
    """The last lines of the application's own log in the run's folders."""
    path = os.path.join(env.get("XDG_CONFIG_HOME") or "", "reelvane", "logs", "reelvane.log")
    try:
        with open(path, errors="replace") as log:
            return "".join(log.readlines()[-lines:])
    except OSError as error:
        return "(no log: %s)" % error


Process = collections.namedtuple("Process", "pid parent state argv")
Process.__doc__ = """A process as /proc showed it: its id, its parent's, its state letter ("Z" for one that ended and
was not yet reaped) and its command line (a list of texts, bytes that do not decode replaced)."""


def process_now(pid):
    """The Process `pid` as /proc shows it now; None when its entry could not be read (it has gone)."""
    try:
        with open("/proc/%s/stat" % pid, "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
        with open("/proc/%s/cmdline" % pid, "rb") as source:
            argv = source.read().decode("utf-8", "replace").split("\0")
    except (OSError, IndexError):
        return None
    if argv and argv[-1] == "":
        argv.pop()
    return Process(int(pid), int(fields[1]), fields[0].decode("ascii", "replace"), argv)


def processes():
    """Every process on the machine whose /proc entry could be read now (zombies included: see live_processes)."""
    found = (process_now(entry) for entry in os.listdir("/proc") if entry.isdigit())
    return [process for process in found if process is not None]


def live_processes():
    """The processes that have not ended (processes() without zombies)."""
    return [process for process in processes() if process.state != "Z"]


def processes_below(pid):
    """Every process descending from `pid` (children, their children, ...), zombies included, found through the
    kernel's lists of each one's children rather than a read of every process on the machine."""
    below, pending = [], [pid]
    while pending:
        for child in children_of(pending.pop()):
            process = process_now(child)
            if process is not None:
                below.append(process)
                pending.append(child)
    return below


def process_ticks(pids):
    """pid -> the processor ticks (user and system) of each process that could be read."""
    found = {}
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid, "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
            found[pid] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            continue
    return found


def tree_ticks(pid):
    """The processor ticks (user and system) that the tree of `pid` has used since it started, with those of the
    processes that ended in it: {process id: (its own ticks, the ticks of its children that ended and that it
    reaped)}. The kernel adds an ended child's ticks, with those of its own ended children, to its parent's when the
    parent reaps it (cutime and cstime of /proc/<pid>/stat), so the sum over the processes still there (zombies
    among them, which still show their own) counts every process of the tree once, ended ones included; the
    difference of two sums is what the tree used between them. Children are read before their parents: a child
    reaped between the two reads is counted twice (a reading too high) rather than lost. A process whose parent
    ended before it is handed to init, and its ticks leave the tree when it ends."""
    found = {}
    for process in reversed([process_now(pid)] + processes_below(pid)):
        if process is None:
            continue
        try:
            with open("/proc/%d/stat" % process.pid, "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
            found[process.pid] = (int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14]))
        except (OSError, IndexError, ValueError):
            continue
    return found


def ticks_between(before, after):
    """What a tree used between two readings of tree_ticks: (all its ticks, {process id: its own ticks} of the
    processes there at the second reading, the ticks of those that ended between the readings)."""
    total = sum(own + reaped for own, reaped in after.values()) - sum(own + reaped for own, reaped in before.values())
    each = {pid: own - before.get(pid, (0, 0))[0] for pid, (own, _) in after.items()}
    return total, each, total - sum(each.values())


def process_names(pids):
    """pid -> the command name of each process that could be read."""
    found = {}
    for pid in pids:
        try:
            with open("/proc/%d/comm" % pid) as comm:
                found[pid] = comm.read().strip()
        except OSError:
            continue
    return found


def memory_rollup(pid):
    """The kB fields of /proc/<pid>/smaps_rollup ("Pss", "Private_Clean", ...); None when they cannot be read."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            return {line.split(":")[0]: int(line.split()[1]) for line in rollup if line.endswith("kB\n")}
    except (OSError, ValueError, IndexError):
        return None


def peak_resident_kb(pid):
    """The highest resident size `pid` has reached (VmHWM of /proc/<pid>/status), in kB; None when it cannot be
    read."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def media_tools_below(pid):
    """The ffmpeg and ffprobe processes below `pid`."""
    return [
        process
        for process in processes_below(pid)
        if process.argv and os.path.basename(process.argv[0]) in ("ffmpeg", "ffprobe")
    ]


def wait_for_media_tools_quiet(pid, quiet_s=3.0, timeout=300):
    """Waits until no ffmpeg or ffprobe has run below `pid` for `quiet_s` (a screen's frame strips, thumbnails)."""
    quiet_since = [time.monotonic()]

    def quiet():
        if media_tools_below(pid):
            quiet_since[0] = time.monotonic()
        return time.monotonic() - quiet_since[0] >= quiet_s

    wait_until(quiet, timeout=timeout, interval=0.2)


def process_environment(pid):
    """The environment `pid` started with, as a list of b"NAME=value" entries; None when it cannot be read."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as source:
            return source.read().split(b"\0")
    except OSError:
        return None


def process_executable(pid):
    """The program file `pid` runs (symbolic links resolved); None when it cannot be read."""
    try:
        return os.path.realpath("/proc/%d/exe" % pid, strict=True)
    except OSError:
        return None


def web_view_processes(application):
    """The web view processes of `application` (its children running WebKitWebProcess) that have not ended."""
    children = (process_now(child) for child in children_of(application))
    return [
        process.pid
        for process in children
        if process is not None
        and process.state != "Z"
        and process.argv
        and os.path.basename(process.argv[0]) == "WebKitWebProcess"
    ]


def unix_socket_peers():
    """{inode: the inode of its peer (0 for none)} of the machine's Unix sockets, as the kernel tells them (ss)."""
    listing = subprocess.run(["ss", "-x", "-a", "-H"], capture_output=True, text=True, timeout=60, check=True).stdout
    peers = {}
    for line in listing.splitlines():
        fields = line.split()  # kind, state, two queues, address and inode, the peer's address and inode
        if len(fields) == 8 and fields[5].isdigit() and fields[7].isdigit():
            peers[int(fields[5])] = int(fields[7])
    return peers


def socket_inodes(pid):
    """The inodes of the sockets `pid` holds open (an empty set when they cannot be read)."""
    found = set()
    try:
        for descriptor in os.listdir("/proc/%d/fd" % pid):
            try:
                link = os.readlink("/proc/%d/fd/%s" % (pid, descriptor))
            except OSError:
                continue
            if link.startswith("socket:["):
                found.add(int(link[len("socket:[") : -1]))
    except OSError:
        pass
    return found


def web_view_process_reported(pid):
    """Whether the web view process `pid` has reported to the application, or has ended. The web engine starts it
    with a socket held open across the start, its number the process's third argument, whose other end the
    application keeps until the process has written its id on it; the process closes its end then. An end of the
    process before that is a fatal error of the web engine in the application: it ends the application too. A test
    that ends a web view process waits for this first."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as source:
            launch_socket = int(source.read().split(b"\0")[3])
        with open("/proc/%d/stat" % pid, "rb") as stat:
            application = int(stat.read().rsplit(b")", 1)[1].split()[1])
        link = os.readlink("/proc/%d/fd/%d" % (pid, launch_socket))
    except (OSError, IndexError, ValueError):
        return True  # closed, or the process has gone
    if not link.startswith("socket:["):
        return True
    # The number may name a socket opened since: the launch socket is the one whose peer the application holds.
    peer = unix_socket_peers().get(int(link[len("socket:[") : -1]), 0)
    return peer == 0 or peer not in socket_inodes(application)


def thread_count(pid):
    """How many threads `pid` runs; None when it cannot be read."""
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return None


def thread_ticks(app_pid):
    """(process id, thread id) -> (the thread's processor ticks, its name) of every thread of the tree's live
    processes, the main thread of each named after its process and "main"."""
    found = {}
    below = [process.pid for process in processes_below(app_pid) if process.state != "Z"]
    for pid in [app_pid] + below:
        try:
            threads = os.listdir("/proc/%d/task" % pid)
            with open("/proc/%d/comm" % pid) as comm:
                owner = comm.read().strip()
        except OSError:
            continue
        for tid in threads:
            try:
                with open("/proc/%d/task/%s/stat" % (pid, tid), "rb") as stat:
                    head, tail = stat.read().rsplit(b")", 1)
                fields = tail.split()
            except (OSError, ValueError):
                continue
            name = "main" if int(tid) == pid else head.split(b"(", 1)[1].decode("utf-8", "replace")
            found[(pid, int(tid))] = (int(fields[11]) + int(fields[12]), "%s/%s" % (owner, name))
    return found


def media_players(pid):
    """How many media players `pid` (a web view process) runs: the demuxers among its threads' names. Each player's
    pipeline names its streaming threads after the element and pad they serve ("qtdemux3:sink"), and every player
    of a file demuxes it; the threads end with the player. None when the threads cannot be read."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    demuxers = set()
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as comm:
                name = comm.read().strip()
        except OSError:
            continue  # a thread that ended meanwhile
        element = name.split(":", 1)[0]
        if ":" in name and "demux" in element and element.rstrip("0123456789") != element:
            demuxers.add(element)
    return len(demuxers)


def children_of(pid):
    """The ids of `pid`'s children (zombies included), as the kernel lists them for each of its threads; an empty
    list when it has gone."""
    found = []
    try:
        threads = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for thread in threads:
        try:
            with open("/proc/%d/task/%s/children" % (pid, thread)) as children:
                found += [int(child) for child in children.read().split()]
        except (OSError, ValueError):
            continue  # a thread that ended meanwhile
    return sorted(set(found))


def is_gone(pid):
    """True once `pid` has ended: no longer listed, or a zombie none of whose threads still runs. A process whose
    first thread has ended shows as a zombie while its other threads still end (one killed with a big address
    space tears it down for seconds on a loaded machine), and until the last of them has, every descriptor it
    had stays open: its window stays on the screen over its display connection, and its single-instance socket
    takes a next start with the same folders, which hands over to it and ends."""
    process = process_now(pid)
    if process is None:
        return True
    if process.state != "Z":
        return False
    try:
        return os.listdir("/proc/%d/task" % pid) == [str(pid)]
    except OSError:
        return True


def application_pid(driver):
    """The application process that this test's WebKitWebDriver started (its only child; the one running
    EXECUTABLE when there are more)."""
    executable = os.path.realpath(EXECUTABLE)
    children = children_of(driver.process.pid)
    for pid in children:
        if process_executable(pid) == executable:
            return pid
    return children[0] if len(children) == 1 else None


# ---- The application's window and real key presses ----------------------------------------------------------------


def main_window():
    """The X id of the application's window (the toolkit also maps a 1x1 helper window of the same class)."""
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--class", "Reelvane"],
        check=True,
        capture_output=True,
        text=True,
        timeout=60,
    ).stdout.split()
    for window in found:
        geometry = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window], check=True, capture_output=True, text=True, timeout=60
        ).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        if int(size["WIDTH"]) >= 900 and int(size["HEIGHT"]) >= 600:
            return window
    raise AssertionError("the application's window was not found among %r" % found)


def press_keys(*keys):
    """Real key presses (xdotool names: "ctrl+w", "Right", "o") into the application's window, one after another."""
    subprocess.run(
        ["xdotool", "windowfocus", "--sync", main_window(), "key", "--clearmodifiers"] + list(keys),
        check=True,
        timeout=60,
    )


def window_title():
    return subprocess.run(
        ["xdotool", "getwindowname", main_window()], capture_output=True, text=True, timeout=60
    ).stdout.strip()


# ---- Native dialogs (GTK file choosers, message boxes) answered with real keys ------------------------------------


def visible_windows():
    """X ids of every visible top-level window of the display."""
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", ".*"], capture_output=True, text=True, timeout=60
    )
    return set(found.stdout.split())


# No file chooser is smaller than this many pixels (the toolkit's own are several hundred pixels a side).
FILE_DIALOG_AREA = 300 * 200


def window_size(window):
    """(width, height) of an X window; (0, 0) once it has gone."""
    geometry = subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True, timeout=60
    ).stdout
    size = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
    try:
        return int(size["WIDTH"]), int(size["HEIGHT"])
    except (KeyError, ValueError):
        return 0, 0


def dialogs_start_in_a_folder(env):
    """Makes the run's file choosers open in a folder rather than in their "Recent" view, whose location field takes
    no typed path (GTK's own setting, kept in the run's private XDG_CONFIG_HOME). Returns `env`."""
    folder = os.path.join(env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keyfile"), "w") as out:
        out.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
    env["GSETTINGS_BACKEND"] = "keyfile"
    return env


def type_text(text):
    """Types `text` into the focused field (of a GTK window) with real key presses. A character that has no
    key on the server's keyboard map (an accented letter on its US map) goes in through GTK's own Unicode entry
    (Ctrl+Shift+U, its code in hexadecimal, space). `xdotool type` would lend it a spare key only for the moment
    of the press and take the key back right after: a program that reads the keyboard map after that (GTK does,
    when its turn comes on a loaded machine) gets no character at all."""

    def xdotool(*args):
        subprocess.run(["xdotool"] + list(args), check=True, timeout=60)

    on_the_map = ""
    for character in text:
        if " " <= character <= "~":
            on_the_map += character
            continue
        if on_the_map:
            xdotool("type", "--delay", "25", on_the_map)
            on_the_map = ""
        xdotool("key", "--clearmodifiers", "ctrl+shift+u")
        xdotool("type", "%x" % ord(character))
        xdotool("key", "space")
    if on_the_map:
        xdotool("type", "--delay", "25", on_the_map)


def message_boxes(before, title):
    """The visible native message boxes titled `title` that were not among the windows `before` (the application's
    own window, which may wear the same title, is never one)."""
    found = []
    for window in sorted(visible_windows() - before):
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True, timeout=60)
        if name.stdout.strip() != title:
            continue
        geometry = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True, timeout=60
        ).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        if "WIDTH" in size and "HEIGHT" in size and (int(size["WIDTH"]) < 900 or int(size["HEIGHT"]) < 600):
            found.append(window)  # a window gone meanwhile has no size
    return found


def answer_message_box(before, title, key, timeout=60.0):
    """Waits for a native message box titled `title` that was not among the windows `before` (visible_windows() taken
    before what opens it), presses `key` in it (xdotool's names: "Return" for its default button, "alt+q" for the
    button whose label underlines Q) and waits until it has closed."""

    def box():
        found = message_boxes(before, title)
        return found[-1] if found else None

    window = wait_until(box, timeout=timeout)
    if not window:
        raise AssertionError("no message box %r appeared" % title)
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", key], check=True, timeout=60)
    if not wait_until(lambda: window not in visible_windows(), timeout=timeout):
        raise AssertionError("the message box %r did not close on %s" % (title, key))


def answer_file_dialog(before, path, save=False, timeout=60.0):
    """Waits for a file dialog that was not among the windows `before` (visible_windows() taken before the click
    that opens it), types `path` into it and presses Return: an open or folder dialog gets it in its location
    field (Ctrl+L), a save dialog in its name field (which takes a whole path). With `path` None a save dialog is
    answered with what it proposes: its name, in the folder it opened in. The run's env must have gone through
    dialogs_start_in_a_folder."""

    # The chooser is the largest new window: it may come with small ones of its own (a tooltip, the toolkit's 1x1
    # helper, a popup), which are new too and, picked instead, never close.
    def dialog():
        sized = [(size[0] * size[1], window) for window in visible_windows() - before for size in [window_size(window)]]
        large = [entry for entry in sized if entry[0] >= FILE_DIALOG_AREA]
        return max(large)[1] if large else None

    window = wait_until(dialog, timeout=timeout)
    if not window:
        raise AssertionError("no dialog appeared")

    def xdotool(*args):
        subprocess.run(["xdotool"] + list(args), check=True, timeout=60)

    xdotool("windowfocus", "--sync", window)
    title = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True, timeout=60).stdout
    if path is not None:
        xdotool("key", "--clearmodifiers", "ctrl+a" if save else "ctrl+l")
        type_text(path)
    # The chooser takes Return only once it has looked the typed folder up (its Open button stays insensitive
    # until then), so Return is pressed again until the dialog closes. Each press is addressed to the dialog
    # itself: one that comes as the dialog closes must not reach the application's window, where it would press
    # whatever control has the focus there (the button that opened the dialog).
    closed = lambda: window not in visible_windows()
    deadline = time.monotonic() + timeout
    while True:
        subprocess.run(["xdotool", "key", "--window", window, "Return"], timeout=60)  # fails once the dialog is gone
        if wait_until(closed, timeout=3) or time.monotonic() > deadline:
            break
    if not closed():
        save_display_picture("dialog-left-open", check=False)
        raise AssertionError("the dialog %r did not close after %r was chosen" % (title.strip(), path))
