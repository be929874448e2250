"""Fails on any import in ui/src that points against the interface's folder order, or that closes a circle
between its folders.

The order, lowest first; a module may import its own folder and any folder of a lower rank:

    config -> bridge -> state -> {startup, components} -> features/* -> app -> main.tsx -> testing

- config: the build settings and the maker's addresses; bridge: the native commands, events and records;
  state: storage, keys, in-page signals and listeners; startup: error reporting before the page runs;
  components: the shared blocks every screen uses (modal, layers, settings rows, error texts).
- features/<name>: one folder per screen or concern. A feature folder may import another feature folder, but
  never one that (directly or through others) imports it back: the feature folders form no circle. A frame that
  holds the sections of others (settings) imports them; the sections take their shared blocks from components/.
- app: the shell that puts the screens together; main.tsx starts it; testing: helpers for tests only.
- Modules, in any folder, form no circle either: a piece that two modules share lives below both.

Every static import, re-export, side-effect import (CSS included) and dynamic import() of a relative path is
checked; tests (*.test.ts, *.test.tsx) are not. Usage: ui_folders_test.py <source dir>
"""

import pathlib
import re
import sys

LAYERS = [["config"], ["bridge"], ["state"], ["startup", "components"], ["features"], ["app"], ["main"], ["testing"]]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
IMPORT = re.compile(
    r"""(?:^|[;\s])(?:import|export)\s[^'"`;]*?\bfrom\s*["']([^"']+)["']"""
    r"""|(?:^|[;\s])import\s*["']([^"']+)["']"""
    r"""|\bimport\(\s*["']([^"']+)["']\s*\)""",
    re.M,
)


def folder_of(src, relative):
    """The checked unit of a path under ui/src: features/<name>, a top folder, or main for the root files."""
    parts = relative.parts
    if len(parts) == 1:
        return parts[0] if (src / relative).is_dir() else "main"
    if parts[0] == "features":
        return "features/" + parts[1] if len(parts) > 2 else "features"
    return parts[0]


def rank_of(unit):
    return RANK.get(unit.split("/")[0])


def read_imports(src):
    """[(importing file, line number, importing unit, imported unit)] for every relative import inside src."""
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".ts", ".tsx") or not path.is_file() or re.search(r"\.test\.tsx?$", path.name):
            continue
        text = path.read_text(encoding="utf-8")
        unit = folder_of(src, path.relative_to(src))
        for match in IMPORT.finditer(text):
            spec = next(group for group in match.groups() if group)
            if not spec.startswith("."):
                continue
            target = (path.parent / spec).resolve()
            if not target.is_relative_to(src):
                continue
            line = text.count("\n", 0, match.start(0) + len(match.group(0)) - len(match.group(0).lstrip())) + 1
            found.append(
                (path.relative_to(src.parent), line, unit, folder_of(src, target.relative_to(src)), module_file(target))
            )
    return found


def module_file(target):
    """The source file an import of `target` loads (the path as written, with its extension or an index file);
    None for what is not a module (a style sheet)."""
    for candidate in (
        target,
        *(target.with_name(target.name + ext) for ext in (".ts", ".tsx")),
        target / "index.ts",
        target / "index.tsx",
    ):
        if candidate.suffix in (".ts", ".tsx") and candidate.is_file():
            return candidate
    return None


def circles(edges):
    """The groups of units that import one another in a circle (strongly connected, more than one unit)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def violations(src):
    imports = read_imports(src)
    found, edges, where = [], {}, {}
    modules, module_where = {}, {}
    for path, line, unit, target, target_file in imports:
        if target_file is not None:
            importer = str(path.relative_to("src")) if path.parts[0] == "src" else str(path)
            imported = str(target_file.relative_to(src))
            modules.setdefault(importer, set()).add(imported)
            module_where.setdefault((importer, imported), f"{path}:{line}")
        if unit == target:
            continue
        if rank_of(unit) is None:
            found.append(f"{path}: ui/src/{unit} is in no layer")
            continue
        if rank_of(target) is None:
            found.append(f"{path}:{line}: imports ui/src/{target}, which is in no layer")
            continue
        if unit.startswith("features/") and target.startswith("features/"):
            edges.setdefault(unit, set()).add(target)
            where.setdefault((unit, target), f"{path}:{line}")
        elif rank_of(target) >= rank_of(unit):
            side = "above" if rank_of(target) > rank_of(unit) else "beside"
            found.append(f"{path}:{line}: {unit} imports {target} ({target} is {side} {unit})")
    for group in circles(edges):
        links = [f"{where[(a, b)]} ({a} -> {b})" for a in group for b in sorted(edges.get(a, ())) if b in group]
        found.append("a circle between " + ", ".join(group) + ":\n    " + "\n    ".join(links))
    # Modules too import one another one way only: a shared piece lives below both of its users.
    for group in circles(modules):
        links = [
            f"{module_where[(a, b)]} ({a} -> {b})" for a in group for b in sorted(modules.get(a, ())) if b in group
        ]
        found.append("a circle between the modules " + ", ".join(group) + ":\n    " + "\n    ".join(links))
    return found, len(imports)


def main():
    src = pathlib.Path(sys.argv[1]).resolve() / "ui" / "src"
    found, checked = violations(src)
    if checked < 300:
        print(f"only {checked} relative imports found under {src}: wrong source folder?")
        return 1
    for line in found:
        print(line)
    print(f"{checked} imports checked, {len(found)} against the folder order")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
