"""The worker status declaration (scripts/worker_statuses.json) against the scripts that print the lines, the
writer they print through, and the interface's types (ui/src/bridge/workerStatuses.ts). The application's
relays take their status names from the same file (core/worker_statuses.h, generated while configuring), and
tests/app/worker_status_list_test.cpp holds them to it."""

import ast
import importlib.util
import io
import json
import os
import re
import sys
import threading

import pytest

from conftest import SCRIPTS_DIR, SOURCE_DIR, assert_interface_form, generator
import worker_status

DECLARATION = worker_status.declaration()["workers"]

# Functions that print a status line although their name does not say which: (script, function) -> the status.
FIXED_STATUS = {("transcribe.py", "fail"): "error", ("export_clip_with_captions.py", "stage"): "stage"}
PRINTING_NAMES = {"emit", "report", "emit_with_memory", "diag"}
# Scripts that build a whole line as a dict literal and hand it to the writer at once.
DICT_LINES = {"analyze.py", "calibrate.py"}


def printed_statuses(script):
    """{status: set of member names} of every line `script` prints with a status named in its source."""
    tree = ast.parse(open(os.path.join(SCRIPTS_DIR, script), encoding="utf-8").read())
    found = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Dict) and script in DICT_LINES:
            keys = [key.value for key in node.keys if isinstance(key, ast.Constant)]
            if "status" in keys:
                status = node.values[keys.index("status")].value
                found.setdefault(status, set()).update(key for key in keys if key != "status")
            continue
        if not isinstance(node, ast.Call):
            continue
        name = getattr(node.func, "id", None) or getattr(node.func, "attr", None)
        members = {keyword.arg for keyword in node.keywords if keyword.arg}
        if (script, name) in FIXED_STATUS:
            status = FIXED_STATUS[(script, name)]
            found.setdefault(status, set()).update(members | ({"stage"} if status == "stage" else set()))
            continue
        if name not in PRINTING_NAMES or not node.args:
            continue
        first = node.args[0]
        options = [first.body, first.orelse] if isinstance(first, ast.IfExp) else [first]
        for option in options:
            if isinstance(option, ast.Constant) and isinstance(option.value, str):
                found.setdefault(option.value, set()).update(members)
    return found


def declared(worker):
    """{status: members} a worker may print: its own and those of the worker whose helpers it shares."""
    entry = DECLARATION[worker]
    statuses = {name: set(about["fields"]) for name, about in entry["statuses"].items()}
    if "uses" in entry:
        for name, members in declared(entry["uses"]).items():
            statuses.setdefault(name, set()).update(members)
    return statuses


def test_the_interface_types_are_the_declarations():
    assert_interface_form(
        "worker_statuses",
        ["scripts/worker_statuses.json"],
        "ui/src/bridge/workerStatuses.ts",
        generator("worker_statuses").ts_module(DECLARATION),
    )


def listing_workers():
    """{script: the workers that list it} (the export worker prints its stages and its result on two streams)."""
    owners = {}
    for worker, entry in DECLARATION.items():
        for script in entry["scripts"]:
            owners.setdefault(script, []).append(worker)
    return owners


def test_each_relayed_worker_line_is_its_events_payload():
    """ui/src/bridge/nativeEvents.ts types each event that carries worker lines as printed with the declared type,
    and each worker line type is the payload of an event."""
    with open(os.path.join(SOURCE_DIR, "src", "core", "native_events.json"), encoding="utf-8") as handle:
        events = json.load(handle)["events"]
    with open(os.path.join(SOURCE_DIR, "ui", "src", "bridge", "nativeEvents.ts"), encoding="utf-8") as handle:
        payloads = dict(re.findall(r'^  "([a-z-]+)": ([\w |]+);$', handle.read(), re.M))
    relayed = set()
    for event, entry in events.items():
        if "lines_of" not in entry:
            continue
        types = {DECLARATION[worker]["type"] for worker in entry["lines_of"]}
        relayed |= types
        assert set(part.strip() for part in payloads.get(event, "").split("|")) == types, (event, payloads.get(event))
    assert relayed == {entry["type"] for entry in DECLARATION.values() if "type" in entry}


@pytest.mark.parametrize("script", sorted(listing_workers()))
def test_each_script_prints_only_what_its_workers_declare(script):
    allowed = {}
    for worker in listing_workers()[script]:
        for status, members in declared(worker).items():
            allowed.setdefault(status, set()).update(members)
    for status, members in printed_statuses(script).items():
        assert status in allowed, "%s prints %r, which %s does not declare" % (
            script,
            status,
            listing_workers()[script],
        )
        assert members <= allowed[status], "%s prints %r with undeclared members %s" % (
            script,
            status,
            sorted(members - allowed[status]),
        )


@pytest.mark.parametrize("worker", sorted(DECLARATION))
def test_each_declared_status_is_printed_by_its_worker(worker):
    printed = set()
    for script in DECLARATION[worker]["scripts"]:
        printed.update(printed_statuses(script))
    for status, about in DECLARATION[worker]["statuses"].items():
        if about.get("written_by") == "application":
            continue
        assert status in printed, "%s declares %r but none of %s prints it" % (
            worker,
            status,
            DECLARATION[worker]["scripts"],
        )


def test_every_script_that_prints_statuses_belongs_to_a_worker():
    owners = listing_workers()
    for script in sorted(os.listdir(SCRIPTS_DIR)):
        if script.endswith(".py") and script not in owners and script not in ("analysis_status.py", "worker_status.py"):
            assert not printed_statuses(script), "%s prints status lines but no worker lists it" % script


# Lines that scripts write to standard output or error as JSON without being status lines: (script, function) ->
# what the line is.
RESULT_LINES = {("download_local_model.py", "list_models"): "the model list, one JSON array"}


def _standard_stream(node):
    """Whether `node` names sys.stdout or sys.stderr."""
    return (
        isinstance(node, ast.Attribute)
        and node.attr in ("stdout", "stderr")
        and getattr(node.value, "id", None) == "sys"
    )


def _stream_payloads(call):
    """The expressions that `call` writes to standard output or error: the arguments of print() (without a file or
    to one of them), of sys.stdout.write / sys.stderr.write, and the value of json.dump(value, sys.stdout)."""
    name = getattr(call.func, "id", None) or getattr(call.func, "attr", None)
    if isinstance(call.func, ast.Name) and name == "print":
        target = next((keyword.value for keyword in call.keywords if keyword.arg == "file"), None)
        return list(call.args) if target is None or _standard_stream(target) else []
    if name == "write" and isinstance(call.func, ast.Attribute) and _standard_stream(call.func.value):
        return list(call.args)
    if name == "dump" and getattr(call.func.value, "id", None) == "json" and len(call.args) >= 2:
        return [call.args[0]] if _standard_stream(call.args[1]) else []
    return []


def _dumped_values(call, payloads):
    """The values serialised onto the stream: json.dumps(value) inside a payload, or json.dump's value itself."""
    if getattr(call.func, "attr", None) == "dump":
        return payloads
    found = []
    for payload in payloads:
        for node in ast.walk(payload):
            if isinstance(node, ast.Call) and getattr(node.func, "attr", None) == "dumps" and node.args:
                found.append(node.args[0])
    return found


def _surely_not_a_status_line(value):
    """A dict literal with constant keys only, none of them "status"."""
    return (
        isinstance(value, ast.Dict)
        and all(isinstance(key, ast.Constant) for key in value.keys)
        and "status" not in [key.value for key in value.keys]
    )


def _own_line_writers(script):
    """Places in `script` that serialise a status line without the writer: json.dumps of a dict with "status" (or
    with a `status=` member), and any JSON written to standard output or error that is not surely something else
    (a dict literal without "status", or one of RESULT_LINES)."""
    tree = ast.parse(open(os.path.join(SCRIPTS_DIR, script), encoding="utf-8").read())
    functions = {}  # node -> the name of the innermost function around it (ast.walk meets outer ones first)
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            for inner in ast.walk(node):
                functions[inner] = node.name
    places = []
    for node in ast.walk(tree):
        if not isinstance(node, ast.Call):
            continue
        if getattr(node.func, "attr", None) == "dumps" and node.args:
            value = node.args[0]
            keys = [key.value for key in getattr(value, "keys", []) if isinstance(key, ast.Constant)]
            named = isinstance(value, ast.Call) and any(keyword.arg == "status" for keyword in value.keywords)
            if "status" in keys or named:
                places.append("%s:%d" % (script, node.lineno))
                continue
        if (script, functions.get(node)) in RESULT_LINES:
            continue
        for value in _dumped_values(node, _stream_payloads(node)):
            if not _surely_not_a_status_line(value):
                places.append("%s:%d" % (script, node.lineno))
    return places


def test_no_script_writes_status_lines_of_its_own():
    places = []
    for script in sorted(os.listdir(SCRIPTS_DIR)):
        if script.endswith(".py") and script != "worker_status.py":
            places += _own_line_writers(script)
    assert places == []


class RecordingStream(io.StringIO):
    def __init__(self):
        super().__init__()
        self.flushed = ""

    def flush(self):
        self.flushed = self.getvalue()


def replace_streams(monkeypatch):
    """Standard output and error as recording streams, for the rest of the calling test."""
    out, err = RecordingStream(), RecordingStream()
    monkeypatch.setattr(sys, "stdout", out)
    monkeypatch.setattr(sys, "stderr", err)
    return {"stdout": out, "stderr": err}


# The bytes each reader relies on: ", " and ": " between members, `status` first, one line each, flushed at once;
# non-ASCII escaped except on the render worker's lines (the application reads those as UTF-8).
ESCAPED = '{"status": "rendering_clip", "title": "Caf\\u00e9 \\u2014 ok", "sizes": [1, 2.5], "path": null}\n'
UNESCAPED = '{"status": "rendering_clip", "title": "Caf\u00e9 \u2014 ok", "sizes": [1, 2.5], "path": null}\n'


@pytest.mark.parametrize("worker", sorted(DECLARATION))
def test_the_writer_prints_each_worker_line_on_its_stream_as_its_reader_expects(worker, monkeypatch):
    streams = replace_streams(monkeypatch)
    entry = DECLARATION[worker]
    worker_status.writer(worker).emit("rendering_clip", title="Caf\u00e9 \u2014 ok", sizes=[1, 2.5], path=None)
    other = "stderr" if entry["stream"] == "stdout" else "stdout"
    expected = ESCAPED if entry["ascii"] else UNESCAPED
    assert streams[entry["stream"]].getvalue() == expected
    assert streams[entry["stream"]].flushed == expected
    assert streams[other].getvalue() == ""


def test_the_render_worker_alone_keeps_non_ascii_text():
    assert [worker for worker, entry in DECLARATION.items() if not entry["ascii"]] == [
        "clip_render",
        "clip_render_diagnostics",
    ]


@pytest.mark.parametrize(
    "module, attribute, worker",
    [
        ("transcribe", "emit", "transcription"),
        ("analysis_status", "emit", "clip_analysis"),
        ("download_local_model", "emit", "local_model_download"),
        ("model_manager", "emit", "speech_model_download"),
        ("llm_server", "emit", "llm_server"),
        ("render_clips", "emit", "clip_render"),
        ("render_clips", "diag", "clip_render_diagnostics"),
        ("face_tracker", "report", "face_tracking"),
        ("edit_and_render", "emit", "full_edit_render"),
        ("captions", "STATUS", "captions"),
        ("hyperframes_captions", "emit", "caption_overlay"),
        ("export_clip_with_captions", "_stages", "clip_export_stages"),
        ("export_clip_with_captions", "_result", "clip_export"),
    ],
)
def test_each_worker_prints_through_its_declared_writer(module, attribute, worker):
    loaded = sys.modules.get(module)
    if loaded is None or os.path.dirname(os.path.abspath(getattr(loaded, "__file__", ""))) != SCRIPTS_DIR:
        # Not imported yet, or the name is taken (tests/scripts/captions is a test package): load the script itself.
        spec = importlib.util.spec_from_file_location("script_" + module, os.path.join(SCRIPTS_DIR, module + ".py"))
        loaded = sys.modules[spec.name] = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(loaded)
    handle = getattr(loaded, attribute)
    assert getattr(handle, "__self__", handle) is worker_status.writer(worker)


def test_the_copy_worker_shares_the_clip_finders_writer():
    entry, shared = DECLARATION["clip_copy"], DECLARATION["clip_analysis"]
    assert entry["uses"] == "clip_analysis"
    assert (entry["stream"], entry["ascii"]) == (shared["stream"], shared["ascii"])


def test_a_protected_secret_never_appears_in_a_line(monkeypatch):
    streams = replace_streams(monkeypatch)
    writer = worker_status.StatusWriter("test", "stdout", True)
    writer.protect("  sk-secret\u00e9  ")
    writer.emit("provider_error", reason="key sk-secret\u00e9 refused", echo={"key": "sk-secret\u00e9"})
    assert streams["stdout"].getvalue() == (
        '{"status": "provider_error", "reason": "key [redacted] refused", "echo": {"key": "[redacted]"}}\n'
    )


def test_lines_printed_from_two_threads_stay_whole(monkeypatch):
    streams = replace_streams(monkeypatch)
    writer = worker_status.StatusWriter("test", "stdout", True)

    def print_lines(name):
        for number in range(300):
            writer.emit("downloading", thread=name, number=number, padding="x" * 200)

    threads = [threading.Thread(target=print_lines, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    lines = streams["stdout"].getvalue().splitlines()
    assert len(lines) == 600
    assert all(json.loads(line)["status"] == "downloading" for line in lines)
