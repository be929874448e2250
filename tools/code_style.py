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
import re
import shutil
import subprocess
import sys
import tokenize

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CXX_FOLDERS = ("src", "tests", "bench", "cmake", "tools")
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


# The versions the tree is formatted and linted with. Another release of a formatter lays out some files otherwise, so
# the gate runs only these: a machine with another one is told so, instead of failing on files nobody touched.
# flake8's checks come with pycodestyle and pyflakes of their own versions, named beside it.
PINNED = {
    # name: (the pattern of its --version line, the groups it must give, the version as people name it)
    "clang-format": (r"clang-format version (\d+)\.", ("14",), "14"),
    "clang-tidy": (r"LLVM version (\d+)\.", ("14",), "14"),
    "black": (r"black, (\d+\.\d+)\.", ("23.1",), "23.1"),
    "flake8": (
        r"^(\d+\.\d+)\.\d+ \(mccabe: [\d.]+, pycodestyle: (\d+\.\d+)\.\d+, pyflakes: (\d+\.\d+)\.",
        ("5.0", "2.10", "2.5"),
        "5.0 (with pycodestyle 2.10 and pyflakes 2.5)",
    ),
}


def tool(name):
    found = shutil.which(name)
    if not found:
        sys.exit("code style: {} is not installed; `make deps` installs it".format(name))
    pattern, groups, label = PINNED[name]
    try:
        done = subprocess.run([found, "--version"], capture_output=True, text=True, check=False)
        said = done.stdout + done.stderr
    except OSError as error:
        sys.exit("code style: {} cannot be run: {}".format(name, error))
    match = re.search(pattern, said, re.MULTILINE)
    if not match or match.groups() != groups:
        first = said.strip().splitlines()[0] if said.strip() else "no version"
        sys.exit(
            "code style: the tree is formatted and checked with {} {}, and this machine's {} says: {}. Install that"
            " version (Debian 12's package, which `make deps` installs there) to format or check the tree".format(
                name, label, found, first
            )
        )
    return found


def run(argv, cwd=ROOT):
    """Runs one tool in batches of files; True when every batch passed."""
    command, files = argv
    ok = True
    for start in range(0, len(files), 200):
        ok = subprocess.run(command + files[start : start + 200], cwd=cwd).returncode == 0 and ok
    return ok


def stray_noqa(files):
    """The `# noqa: CODE` marks that say nothing: a code .flake8 ignores for the whole tree anyway, or one of a plugin
    this gate does not run (flake8's own codes are pycodestyle's E and W, pyflakes' F and mccabe's C90)."""
    import configparser

    settings = configparser.ConfigParser()
    settings.read(os.path.join(ROOT, ".flake8"))
    ignored = {code.strip() for code in settings.get("flake8", "extend-ignore", fallback="").split(",") if code.strip()}
    found = []
    for name in files:
        with open(os.path.join(ROOT, name), "rb") as source:
            try:
                comments = [
                    (token.start[0], token.string)
                    for token in tokenize.tokenize(source.readline)
                    if token.type == tokenize.COMMENT
                ]
            except (tokenize.TokenError, SyntaxError):
                continue  # flake8 reports what cannot be read
        for number, comment in comments:
            for code in re.findall(r"#\s*noqa:\s*([A-Z]+\d+)", comment):
                if code in ignored or not re.fullmatch(r"(E|W|F)\d+|C90\d", code):
                    found.append("{}:{}: noqa: {} says nothing here".format(name, number, code))
    for line in found:
        print(line)
    return not found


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
        results.append(("noqa marks", stray_noqa(py)))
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
