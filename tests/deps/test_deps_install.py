"""Which Debian packages `make deps` (deps/install.sh) finds missing, read from the real package database.

The script runs from a copy of deps/ whose lists name the packages of each case; the copy has no npm projects and a
silent engines step. apt-get is a stand-in that notes what it was asked to install: nothing is installed here.
"""

import os
import shutil
import stat
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ABSENT = "reelvane-no-such-package"

CASES = [
    # (the list, what apt-get is asked to install)
    (["cmake", "ffmpeg", "libgtk-3-dev"], None),
    (["cmake", ABSENT, "ffmpeg", ABSENT + "-two"], [ABSENT, ABSENT + "-two"]),
    # A name that only begins an installed package's name, or ends one, is not that package.
    (["libgtk-3", "gtk-3-dev", "libgtk-3-dev"], ["libgtk-3", "gtk-3-dev"]),
]


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.fixture
def checkout(tmp_path):
    """A copy of deps/install.sh in a checkout of its own, apt-get and sudo stand-ins first on PATH."""
    deps = tmp_path / "root" / "deps"
    deps.mkdir(parents=True)
    shutil.copy2(os.path.join(ROOT, "deps", "install.sh"), deps / "install.sh")
    (deps / "engines.py").write_text("")
    (deps / "style.txt").write_text("# style tools\n")
    tools = tmp_path / "bin"
    tools.mkdir()
    asked = tmp_path / "apt-get.args"
    executable(tools / "apt-get", '#!/bin/sh\necho "$@" >> "%s"\n' % asked)
    executable(tools / "sudo", '#!/bin/sh\nexec "$@"\n')
    return deps, tools, asked


@pytest.mark.parametrize("listed, installed", CASES)
def test_installs_exactly_the_packages_the_database_lacks(checkout, listed, installed):
    deps, tools, asked = checkout
    (deps / "apt.txt").write_text("# packages\n" + "\n".join(listed) + "\n\n")
    environment = dict(os.environ, PATH="%s:%s" % (tools, os.environ.get("PATH", "")))
    done = subprocess.run(
        ["/bin/sh", str(deps / "install.sh")], env=environment, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    calls = asked.read_text().splitlines() if asked.exists() else []
    if installed is None:
        assert calls == []
        assert "installing" not in done.stdout
        return
    assert calls[0] == "update -qq"
    assert calls[1].split()[-len(installed) :] == installed
    assert calls[1].split()[: -len(installed)] == ["install", "-y", "-qq", "--no-install-recommends"]
    assert done.stdout.splitlines()[0] == "deps: installing " + " ".join(installed)
