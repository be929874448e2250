"""Derives the native and the interface's forms of the native event declaration (src/core/native_events.json).

    native_events.py cpp <declaration> <worker statuses> <header>   writes the C++ header
    native_events.py ts <declaration> <worker statuses> <file>      writes ui/src/bridge/nativeEvents.ts

The build runs both (cmake/scripts.cmake) whenever an input changes; the interface's file is kept in the tree, and
tests/scripts/test_native_events.py fails while it differs from what this makes of the declaration.

The header holds one constant per event (`kLlmServerStatusEvent` for the key "llmServerStatus") and every name
(`kNativeEvents`). The TypeScript file holds the NativeEvent table of names and the payload of each event; an event
that relays worker lines carries the union of those workers' line types (scripts/worker_statuses.json).
"""

import sys

from generated_file import generate, load_declaration

LINE_LIMIT = 120
GENERATED_NOTE = "Generated from src/core/native_events.json by cmake/native_events.py; do not edit."


def load(path):
    return load_declaration(path, "events")


def load_workers(path):
    return load_declaration(path, "workers")


def constant_name(entry):
    key = entry["key"]
    return "k" + key[:1].upper() + key[1:] + "Event"


def cpp_header(events):
    lines = [
        "// " + GENERATED_NOTE,
        "#pragma once",
        "",
        "#include <array>",
        "#include <string_view>",
        "",
        "namespace core {",
        "",
    ]
    for name, entry in events.items():
        lines.append('inline constexpr std::string_view %s = "%s";' % (constant_name(entry), name))
    lines += [
        "",
        "// Every event the native side sends to the interface.",
        "inline constexpr std::array<std::string_view, %d> kNativeEvents{" % len(events),
    ]
    lines += ["    %s," % constant_name(entry) for entry in events.values()]
    lines += ["};", "", "}  // namespace core", ""]
    return "\n".join(lines)


def payload_lines(name, entry, workers):
    """The member of NativeEventPayloads for one event: on one line when it fits, else an object over several."""
    if "payload" in entry:
        return ['  "%s": %s;' % (name, entry["payload"])]
    if "lines_of" in entry:
        return ['  "%s": %s;' % (name, " | ".join(workers[worker]["type"] for worker in entry["lines_of"]))]
    members = ["%s: %s" % (field, kind) for field, kind in entry["fields"].items()]
    line = '  "%s": { %s };' % (name, "; ".join(members))
    if len(line) <= LINE_LIMIT:
        return [line]
    return ['  "%s": {' % name] + ["    %s;" % member for member in members] + ["  };"]


def about(entry, workers):
    if "lines_of" in entry:
        scripts = [workers[worker]["scripts"][0] for worker in entry["lines_of"]]
        return "A status line of %s, as printed." % " or ".join(scripts)
    return entry["about"][:1].upper() + entry["about"][1:] + "."


def ts_module(events, workers):
    relayed = sorted({workers[worker]["type"] for entry in events.values() for worker in entry.get("lines_of", [])})
    lines = [
        "// " + GENERATED_NOTE,
        "// The events the native side sends to the page, each with its payload (./events adds the shell's own).",
        "",
    ]
    lines += ["import type {"] + ["  %s," % name for name in relayed] + ['} from "./workerStatuses";', ""]
    lines.append("/** Each native event's name, under the key the views use. */")
    lines.append("export const NativeEvent = {")
    lines += ['  %s: "%s",' % (entry["key"], name) for name, entry in events.items()]
    lines += [
        "} as const;",
        "",
        "export type NativeEventName = (typeof NativeEvent)[keyof typeof NativeEvent];",
        "",
        "/** The payload of each native event. */",
        "export interface NativeEventPayloads {",
    ]
    for name, entry in events.items():
        lines.append("  /** %s */" % about(entry, workers))
        lines += payload_lines(name, entry, workers)
    lines += ["}", ""]
    return "\n".join(lines)


def main(argv):
    return generate(
        argv,
        __doc__,
        2,
        {
            "cpp": lambda events, workers: cpp_header(load(events)),
            "ts": lambda events, workers: ts_module(load(events), load_workers(workers)),
        },
    )


if __name__ == "__main__":
    sys.exit(main(sys.argv))
