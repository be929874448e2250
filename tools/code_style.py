#!/usr/bin/python3
"""Formats the tree, or checks that it is formatted and that the linters pass.

    tools/code_style.py          formats every C++, Python and interface file in place
    tools/code_style.py --check  changes nothing; fails on a file that is not formatted or that a linter rejects

C++ (src/, tests/, bench/, cmake/): clang-format with .clang-format. Python (scripts/, tests/, deps/, bench/,
cmake/, ui/tools/): black and flake8 with the settings of pyproject.toml and .flake8. The interface (ui/): Prettier
with ui/.prettierrc.json; ESLint runs as the interface's own lint (npm run lint). The files are the checkout's
tracked files (every file under those folders where the tree is not a git checkout).
"""

import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CXX_FOLDERS = ("src", "tests", "bench", "cmake")
CXX_SUFFIXES = (".cpp", ".h", ".c", ".cc")
PY_FOLDERS = ("scripts", "tests", "deps", "bench", "cmake", "tools", "ui/tools")
# Files with a .py name that are not Python: the embedded tree's fixture.
NOT_PYTHON = ("tests/core/fixtures/embedded/",)
UI_GLOBS = ("src/**/*.{ts,tsx,css}", "tests/**/*.ts", "*.{ts,js}")


def tracked_files():
    try:
        done = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True, check=True)
        return [name for name in done.stdout.decode("utf-8", "replace").split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, subfolders, files in os.walk(ROOT):
            subfolders[:] = [s for s in subfolders if s not in (".git", "node_modules", "build", "dist", "python")]
            names += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files]
        return names


def under(name, folders):
    return any(name.startswith(folder + "/") for folder in folders)


def tool(name):
    found = shutil.which(name)
    if not found:
        sys.exit("code style: {} is not installed; `make deps` installs it".format(name))
    return found


def run(argv, cwd=ROOT):
    """Runs one tool in batches of files; True when every batch passed."""
    command, files = argv
    ok = True
    for start in range(0, len(files), 200):
        ok = subprocess.run(command + files[start : start + 200], cwd=cwd).returncode == 0 and ok
    return ok


def main(argv):
    check = "--check" in argv
    files = tracked_files()
    cxx = sorted(f for f in files if under(f, CXX_FOLDERS) and f.endswith(CXX_SUFFIXES))
    py = sorted(f for f in files if under(f, PY_FOLDERS) and f.endswith(".py") and not f.startswith(NOT_PYTHON))
    results = []
    clang_format = [tool("clang-format"), "--style=file"]
    results.append(("clang-format", run((clang_format + (["--dry-run", "--Werror"] if check else ["-i"]), cxx))))
    black = [tool("black"), "--quiet"] + (["--check", "--diff"] if check else [])
    results.append(("black", run((black, py))))
    if check:
        results.append(("flake8", run(([tool("flake8")], py))))
    prettier = os.path.join(ROOT, "ui", "node_modules", ".bin", "prettier")
    if not os.path.exists(prettier):
        sys.exit("code style: the interface's packages are not installed; `make deps` installs them")
    results.append(
        (
            "prettier",
            subprocess.run(
                [prettier, "--log-level", "warn", "--check" if check else "--write", *UI_GLOBS],
                cwd=os.path.join(ROOT, "ui"),
            ).returncode
            == 0,
        )
    )
    failed = [name for name, ok in results if not ok]
    if failed:
        print("code style: {} failed{}".format(", ".join(failed), "; `make format` formats the tree" if check else ""))
        return 1
    print("code style: {} C++ and {} Python files {}".format(len(cxx), len(py), "checked" if check else "formatted"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
