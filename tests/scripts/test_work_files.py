"""The workers' scratch folders: made private and locked, removed with everything in them, and swept only when they
are exactly a scratch folder whose run is gone. The partial files beside outputs: made in their declared form
(partial_files.json), which is spelled nowhere else."""

import json
import os
import subprocess
import sys

import pytest

import work_files

PREFIX = ".render-"


def test_a_run_folder_is_private_locked_and_removed_whole(tmp_path):
    scratch = work_files.make_run_scratch(str(tmp_path), PREFIX)
    name = os.path.basename(scratch)
    assert work_files.is_scratch_name(name, PREFIX)
    assert os.stat(scratch).st_mode & 0o777 == 0o700
    os.makedirs(os.path.join(scratch, "step-1"))
    (tmp_path / name / "step-1" / "part.mp4").write_bytes(b"x")
    # While the run holds it, another run's sweep leaves it alone.
    work_files.sweep_stale_scratch(str(tmp_path), PREFIX)
    assert os.path.isdir(scratch)
    work_files.remove_run_scratch(scratch)
    assert os.listdir(tmp_path) == []


def make_in_ended_run(folder):
    """A scratch folder made by a worker process that has ended without removing it."""
    code = "import sys, work_files; print(work_files.make_run_scratch(sys.argv[1], %r))" % PREFIX
    done = subprocess.run(
        [sys.executable, "-c", code, str(folder)],
        capture_output=True,
        text=True,
        check=True,
        env=dict(os.environ, PYTHONPATH=os.path.dirname(work_files.__file__)),
    )
    path = done.stdout.strip()
    with open(os.path.join(path, "partial.mp4"), "wb") as out:
        out.write(b"partial")
    return path


@pytest.mark.parametrize(
    "what, make, swept",
    [
        ("a folder whose run ended", lambda d: make_in_ended_run(d), True),
        ("a person's look-alike without a lock file", lambda d: mkdir(d, PREFIX + "0" * 32), False),
        ("a wider folder of the right form", lambda d: with_lock(mkdir(d, PREFIX + "1" * 32, 0o755)), False),
        (
            "a name of an earlier version (by process id)",
            lambda d: with_lock(mkdir(d, PREFIX + "999999999-abc")),
            False,
        ),
        ("a name with upper-case digits", lambda d: with_lock(mkdir(d, PREFIX + "A" * 32)), False),
        ("another prefix", lambda d: with_lock(mkdir(d, ".edit-" + "2" * 32)), False),
        ("a link to a folder", lambda d: link(d, PREFIX + "3" * 32, with_lock(mkdir(d, "elsewhere"))), False),
    ],
)
def test_the_sweep_takes_only_scratch_folders_whose_run_is_gone(tmp_path, what, make, swept):
    path = make(tmp_path)
    work_files.sweep_stale_scratch(str(tmp_path), PREFIX)
    assert os.path.lexists(path) != swept, what


def mkdir(folder, name, mode=0o700):
    path = os.path.join(folder, name)
    os.mkdir(path)
    os.chmod(path, mode)
    return path


def with_lock(path):
    open(os.path.join(path, work_files.LOCK_NAME), "w").close()
    return path


def link(folder, name, target):
    path = os.path.join(folder, name)
    os.symlink(target, path)
    return path


def test_a_partial_file_is_private_new_and_of_its_declared_form(tmp_path):
    output = tmp_path / "01_My clip.mp4"
    made = [work_files.make_partial_file(str(output), "export_output") for _ in range(2)]
    assert made[0] != made[1]
    for path in made:
        assert os.path.dirname(path) == str(tmp_path)
        assert work_files.is_partial_name(os.path.basename(path), output.name, "export_output"), path
        assert os.stat(path).st_mode & 0o777 == 0o600
        assert os.path.getsize(path) == 0


@pytest.mark.parametrize(
    "name, partial",
    [
        (".clip.mp4.0123abcd.part.mp4", True),
        (".clip.mp4.my-notes.part.mp4", False),  # a person's file: the random part is not hexadecimal
        (".clip.mp4.0123ABCD.part.mp4", False),
        (".clip.mp4.0123abc.part.mp4", False),
        (".clip.mp4.0123abcde.part.mp4", False),
        (".other.mp4.0123abcd.part.mp4", False),
        ("clip.mp4.0123abcd.part.mp4", False),
        (".clip.mp4.0123abcd.part.mov", False),
    ],
)
def test_only_the_declared_form_is_a_partial_file(name, partial):
    assert work_files.is_partial_name(name, "clip.mp4", "export_output") is partial


def test_the_partial_forms_are_spelled_only_in_their_declaration():
    """The application takes them from core/partial_files.h, the workers and their stand-ins from work_files (the
    tests' own cases spell names as data)."""
    source = os.path.abspath(os.path.join(os.path.dirname(work_files.__file__), ".."))
    with open(os.path.join(source, "scripts", work_files.PARTIAL_FILES_DECLARATION), encoding="utf-8") as handle:
        suffixes = [form["suffix"] for form in json.load(handle)["forms"].values()]
    spelled = []
    for top in (
        "src",
        "scripts",
        "bench",
        os.path.join("tests", "fakes"),
        os.path.join("tests", "render", "fixtures"),
        os.path.join("tests", "scripts", "fixtures"),
    ):
        for folder, _, names in os.walk(os.path.join(source, top)):
            for name in names:
                if not name.endswith((".py", ".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    text = handle.read()
                spelled += ["%s: %s" % (os.path.relpath(path, source), suffix) for suffix in suffixes if suffix in text]
    assert not spelled, "take the form from scripts/partial_files.json: %s" % spelled
