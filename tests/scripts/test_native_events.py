"""The native event declaration (src/core/native_events.json) against its forms in the other languages: the
interface's names and payloads (ui/src/bridge/nativeEvents.ts) are what the generator makes of it, no native
source spells an event's name instead of taking its generated constant (core/native_events.h), and where the
application copies members of a worker's line into an event, the event declares them as the worker does.
tests/app/native_event_list_test.cpp and the subsystems' tests hold the payloads the application sends to it."""

import os
import re

import pytest

from conftest import SCRIPTS_DIR, SOURCE_DIR, assert_committed_interface_form, assert_interface_form, generator

DECLARATION_PATH = os.path.join(SOURCE_DIR, "src", "core", "native_events.json")
WORKERS_PATH = os.path.join(SCRIPTS_DIR, "worker_statuses.json")


EVENTS = generator("native_events").load(DECLARATION_PATH)
WORKERS = generator("native_events").load_workers(WORKERS_PATH)


INTERFACE_INPUTS = ["src/core/native_events.json", "scripts/worker_statuses.json"]
INTERFACE_FILE = "ui/src/bridge/nativeEvents.ts"


def test_the_interface_form_is_the_declaration():
    assert_interface_form(
        "native_events", INTERFACE_INPUTS, INTERFACE_FILE, generator("native_events").ts_module(EVENTS, WORKERS)
    )


def test_the_committed_interface_form_is_the_committed_declaration(tmp_path):
    assert_committed_interface_form("native_events", INTERFACE_INPUTS, INTERFACE_FILE, str(tmp_path))


def test_each_event_declares_one_payload_and_a_key_of_its_own():
    keys = [entry["key"] for entry in EVENTS.values()]
    assert len(set(keys)) == len(keys)
    for event, entry in EVENTS.items():
        assert re.fullmatch(r"[a-z]+(-[a-z]+)*", event), event
        assert len({"payload", "lines_of", "fields"} & set(entry)) == 1, event
        for worker in entry.get("lines_of", []):
            assert "type" in WORKERS[worker], "%s relays %s, whose lines have no type" % (event, worker)


def native_sources():
    for folder, _, files in os.walk(os.path.join(SOURCE_DIR, "src")):
        for name in files:
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def code_of(line):
    """The line without a comment that starts it or follows code."""
    stripped = line.strip()
    if stripped.startswith("//"):
        return ""
    return re.sub(r"\s//.*$", "", line)


def test_no_native_source_spells_an_event_name():
    spelled = []
    for path in native_sources():
        with open(path, encoding="utf-8") as handle:
            for number, line in enumerate(handle, 1):
                for event in EVENTS:
                    if '"%s"' % event in code_of(line):
                        spelled.append("%s:%d %s" % (os.path.relpath(path, SOURCE_DIR), number, event))
    assert not spelled, "take the name from core/native_events.h: %s" % spelled


# Members the application copies from a worker's line into an event: (event, worker, status, members).
COPIED = [
    (
        "llm-server-status",
        "llm_server",
        "model_ready",
        ["using_gpu", "gpu_layers", "device_preference", "gpu_engine_error"],
    ),
    ("export-progress", "clip_export_stages", "stage", ["duration_s"]),
]


@pytest.mark.parametrize("event, worker, status, members", COPIED)
def test_members_copied_from_a_worker_line_keep_their_type(event, worker, status, members):
    fields = {name.rstrip("?"): kind for name, kind in EVENTS[event]["fields"].items()}
    printed = WORKERS[worker]["statuses"][status]["fields"]
    for member in members:
        assert fields[member] == printed[member], (event, member, fields[member], printed[member])


def test_the_export_stages_the_worker_prints_are_declared_stages_of_its_event():
    printed = WORKERS["clip_export_stages"]["statuses"]["stage"]["fields"]["stage"]
    declared = EVENTS["export-progress"]["fields"]["stage"]
    assert set(printed.split(" | ")) <= set(declared.split(" | "))
