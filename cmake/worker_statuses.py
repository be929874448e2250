"""Derives the native and the interface's forms of the worker status declaration (scripts/worker_statuses.json).

    worker_statuses.py cpp <declaration> <header>   writes the C++ header
    worker_statuses.py ts <declaration> <file>      writes ui/src/bridge/workerStatuses.ts

The build runs both (cmake/scripts.cmake) whenever an input changes; the interface's file is kept in the tree, and
tests/scripts/test_worker_statuses.py fails while it differs from what this makes of the declaration.

The header holds, per worker, one constant per status (`kModelReady` for "model_ready"), the statuses the
application logs (`kLogged`), the transcription stages it remembers (`kStages`) and every status (`kAll`).
The TypeScript file holds one union type per worker whose lines reach the interface as they were printed; statuses
whose lines carry the same fields share one member.
"""

import json
import sys

from generated_file import generate, load_declaration

LINE_LIMIT = 120
GENERATED_NOTE = "Generated from scripts/worker_statuses.json by cmake/worker_statuses.py; do not edit."


def load(path):
    return load_declaration(path, "workers")


def constant_name(status):
    return "k" + "".join(part[:1].upper() + part[1:] for part in status.split("_"))


def _cpp_array(name, items):
    inner = ", ".join('"%s"' % item for item in items)
    return "inline constexpr std::array<std::string_view, %d> %s{%s};" % (len(items), name, inner)


def cpp_header(workers):
    lines = [
        "// " + GENERATED_NOTE,
        "#pragma once",
        "",
        "#include <array>",
        "#include <cstddef>",
        "#include <string_view>",
        "",
        "namespace core::worker_statuses {",
        "",
        "// Whether `status` is in `list` (a worker's kAll, kLogged or kStages).",
        "template <std::size_t N>",
        "constexpr bool listed(const std::array<std::string_view, N>& list, std::string_view status) {",
        "  for (std::string_view item : list) {",
        "    if (item == status) return true;",
        "  }",
        "  return false;",
        "}",
    ]
    for worker, entry in workers.items():
        statuses = entry["statuses"]
        lines += ["", "namespace %s {" % worker]
        for status in statuses:
            lines.append('inline constexpr std::string_view %s = "%s";' % (constant_name(status), status))
        lines.append(_cpp_array("kAll", list(statuses)))
        for flag, name in (("logged", "kLogged"), ("stage", "kStages")):
            flagged = [status for status, about in statuses.items() if about.get(flag)]
            if flagged:
                lines.append(_cpp_array(name, flagged))
        lines.append("}  // namespace %s" % worker)
    lines += ["", "}  // namespace core::worker_statuses", ""]
    return "\n".join(lines)


def ts_member(statuses, fields):
    members = ["status: " + " | ".join('"%s"' % status for status in statuses)]
    members += ["%s?: %s" % (field, kind) for field, kind in fields.items()]
    line = "  | { " + "; ".join(members) + " }"
    if len(line) <= LINE_LIMIT:
        return line
    return "\n".join(["  | {"] + ["      %s;" % member for member in members] + ["    }"])


def ts_module(workers):
    lines = [
        "// " + GENERATED_NOTE,
        "// The status lines of the workers whose lines reach the page as printed: `status` names the line, and",
        "// every other member is optional (a worker leaves out what it does not know).",
        "",
    ]
    for worker, entry in workers.items():
        if "type" not in entry:
            continue
        lines.append("/** A status line of %s, as printed. */" % entry["scripts"][0])
        lines.append("export type %s =" % entry["type"])
        # Statuses whose lines carry the same fields share one member.
        alike = {}
        for status, about in entry["statuses"].items():
            alike.setdefault(json.dumps(about["fields"]), (about["fields"], []))[1].append(status)
        lines += [ts_member(statuses, fields) for fields, statuses in alike.values()]
        lines[-1] += ";"
        lines.append("")
    return "\n".join(lines)


def main(argv):
    return generate(
        argv, __doc__, 1, {"cpp": lambda path: cpp_header(load(path)), "ts": lambda path: ts_module(load(path))}
    )


if __name__ == "__main__":
    sys.exit(main(sys.argv))
