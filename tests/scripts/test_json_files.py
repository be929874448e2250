"""The workers' atomic writes: whole files only, and temporary files in the application's own form, locked by
their writer while it writes, so that the temporary file of a write that a kill cut short is swept once its writer
is gone."""

import errno
import fcntl
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import textwrap

import pytest

import json_files
from conftest import SCRIPTS_DIR

# ".{target name}.reelvane-{32 hex digits}.tmp", as base/temp_files.h names and reads them; for a name too long
# for that, ".{its start}.reelvane-{16 hex digits of its SHA-256}-{32 hex digits}.tmp".
PATTERN = re.compile(r"^\.(?P<target>.+)\.reelvane-[0-9a-f]{32}\.tmp$")
CUT_PATTERN = re.compile(r"^\.(?P<start>.+)\.reelvane-(?P<digest>[0-9a-f]{16})-[0-9a-f]{32}\.tmp$")


def lock_is_free(path):
    """Whether the writer's lock of the temporary file at `path` can be taken now (as the sweep takes it)."""
    handle = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(handle)


def test_a_write_leaves_the_whole_file_and_no_temporary(tmp_path):
    target = tmp_path / "clips.json"
    target.write_text("old")
    json_files.write_json_atomic(str(target), {"clips": [1, 2]})
    assert json.loads(target.read_text()) == {"clips": [1, 2]}
    assert sorted(os.listdir(tmp_path)) == ["clips.json"]


def test_temporary_names_have_the_applications_form_and_are_unique(tmp_path):
    target = str(tmp_path / "transcription.json")
    names = [os.path.basename(json_files.temporary_name(target)) for _ in range(3)]
    assert len(set(names)) == 3
    for name in names:
        match = PATTERN.match(name)
        assert match, name
        assert match["target"] == "transcription.json"


def names_temporaries_of(name, target):
    """Whether `name` is a temporary name of a write of `target` (as base/temp_files.h reads it)."""
    whole = PATTERN.match(name)
    if whole:
        return whole["target"] == target
    cut = CUT_PATTERN.match(name)
    encoded = os.fsencode(target)
    return (
        bool(cut)
        and encoded.startswith(os.fsencode(cut["start"]))
        and len(os.fsencode(cut["start"])) < len(encoded)
        and cut["digest"] == hashlib.sha256(encoded).hexdigest()[:16]
    )


def name_of(size, piece):
    """A file name of exactly `size` bytes (UTF-8): `piece` repeated, filled up with ASCII letters."""
    name = piece * (size // len(piece.encode("utf-8")))
    return name + "n" * (size - len(name.encode("utf-8")))


@pytest.mark.parametrize("piece", ["a", "é", "€", "🎬"])
def test_every_name_the_folder_takes_is_written_whole(tmp_path, piece):
    for size in (1, 208, 209, 240, 254, 255):
        target = name_of(size, piece)
        assert len(target.encode("utf-8")) == size
        names = {os.path.basename(json_files.temporary_name(str(tmp_path / target))) for _ in range(3)}
        assert len(names) == 3
        for name in names:
            encoded = name.encode("utf-8")  # cut between characters: it is still UTF-8
            assert len(encoded) <= 255, (size, name)
            assert names_temporaries_of(name, target), name
            assert not names_temporaries_of(name, target + "x"), name
            assert bool(PATTERN.match(name)) == (size + 47 <= 255), name
        json_files.write_json_atomic(str(tmp_path / target), {"size": size})
        assert os.listdir(tmp_path) == [target]
        assert json.loads((tmp_path / target).read_text()) == {"size": size}
        os.remove(tmp_path / target)
    with pytest.raises(OSError) as too_long:
        json_files.write_json_atomic(str(tmp_path / ("a" * 256)), {})
    assert too_long.value.errno == errno.ENAMETOOLONG
    assert os.listdir(tmp_path) == []


# Writers killed while their write is under way: (name, the call that writes, the folder and name of its target,
# the step of the write that never returns).
KILLED_WRITES = [
    (
        "json_files",
        'json_files.write_text_atomic(os.path.join(folder, "clips.json"), "x" * 100)',
        ".",
        "clips.json",
        "fsync",
    ),
    (
        "render_caption_sidecar",
        textwrap.dedent(
            """
        import render_clips
        os.environ["REELVANE_PROJECT_CACHE"] = folder
        words = os.path.join(folder, "transcription.json")
        with open(words, "w") as out:
            out.write('{"words": [{"word": "one", "start": 0.1, "end": 0.5}, {"word": "two", "start": 2.1, "end": 2.5}]}')
        ctx = render_clips.RenderContext(ffmpeg="ffmpeg", ffprobe="ffprobe", input_file="in.mp4", scratch=folder,
                                         vertical=True, reframe_mode="auto", multi_person=False,
                                         caption_style="karaoke", captions=words)
        render_clips.write_multi_segment_caption_sidecar(ctx, [(0.0, 1.0), (2.0, 3.0)], 1)
    """
        ),
        "captions",
        "clip_1.json",
        "replace",
    ),
]


@pytest.mark.parametrize("name, write, folder, target, step", KILLED_WRITES, ids=[row[0] for row in KILLED_WRITES])
def test_a_killed_writer_leaves_a_temporary_named_for_the_sweep(tmp_path, name, write, folder, target, step):
    child = (
        textwrap.dedent(
            """
        import os, sys, time
        sys.path.insert(0, {scripts!r})
        import json_files
        folder = {folder!r}
        def hang(*args):
            print("writing", flush=True)
            time.sleep(600)
        os.{step} = hang
    """
        ).format(scripts=SCRIPTS_DIR, folder=str(tmp_path), step=step)
        + write
    )
    process = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline() == "writing\n"
    writing = os.listdir(tmp_path / folder)
    temporaries = [name for name in writing if PATTERN.match(name)]
    assert len(temporaries) == 1, writing
    assert not lock_is_free(tmp_path / folder / temporaries[0])  # the live writer holds it
    process.send_signal(signal.SIGKILL)
    process.wait()
    process.stdout.close()
    left = [name for name in os.listdir(tmp_path / folder) if name != "transcription.json"]
    assert left == temporaries
    assert PATTERN.match(left[0])["target"] == target
    assert lock_is_free(tmp_path / folder / left[0])  # its writer has ended


def _clip_copy(folder):
    import generate_clip_copy

    target = os.path.join(folder, "alternatives.json")
    return target, lambda: generate_clip_copy.write_output(target, [{"headline": "Ça marche", "post_caption": "x"}])


def _model_sidecar(folder):
    import download_local_model

    model = os.path.join(folder, "model.gguf")
    return download_local_model.sidecar_path(model), lambda: download_local_model.write_sidecar(
        model, 10, "account/repo", "model.gguf"
    )


def _result_file(folder):
    target = os.path.join(folder, "clips.json")
    return target, lambda: json_files.write_json_atomic(target, {"clips": []})


# Every worker's result writer: (name, a function of the folder giving the target and the write, mode before the
# umask: the results the application reads are private, the files a user may take elsewhere ordinary).
WRITERS = [
    ("json_files", _result_file, 0o600),
    ("generate_clip_copy", _clip_copy, 0o666),
    ("download_local_model", _model_sidecar, 0o666),
]


@pytest.mark.parametrize("name, writer, mode", WRITERS, ids=[row[0] for row in WRITERS])
def test_every_worker_writer_is_whole_or_leaves_nothing(tmp_path, name, writer, mode):
    target, write = writer(str(tmp_path))
    write()
    assert os.listdir(tmp_path) == [os.path.basename(target)]
    mask = os.umask(0)
    os.umask(mask)
    assert os.stat(target).st_mode & 0o777 == mode & ~mask
    with open(target, encoding="utf-8") as written:
        assert json.load(written)
    # A write that cannot end (its target is a folder that holds a file) fails and leaves only what was there.
    os.remove(target)
    os.makedirs(os.path.join(target, "inside"))
    with pytest.raises(OSError):
        write()
    assert os.listdir(tmp_path) == [os.path.basename(target)]
    assert os.listdir(target) == ["inside"]
