"""The runtime folder's yt-dlp launcher: it runs under the runtime's interpreter, so the engines' environment's
yt-dlp is preferred, and with Debian's older release it drops the options that release does not know, so a site
that release reads still imports (here a video on a loopback server)."""

import functools
import http.server
import json
import os
import shutil
import subprocess
import threading

import pytest
from media_kit import make_test_video

from conftest import SOURCE_DIR

LAUNCHER = os.path.join(SOURCE_DIR, "cmake", "runtime", "yt-dlp")
DEBIAN_PYTHON = "/usr/bin/python3"


def debian_release():
    done = subprocess.run(
        [DEBIAN_PYTHON, "-c", "from yt_dlp.version import __version__; print(__version__)"],
        capture_output=True,
        text=True,
        timeout=120,
    )
    return done.stdout.strip() if done.returncode == 0 else None


def clean_environment():
    env = {name: value for name, value in os.environ.items() if "proxy" not in name.lower()}
    env.update(HOME=env.get("HOME", "/tmp"), PYTHONDONTWRITEBYTECODE="1")
    return env


def runtime_folder(tmp_path, environment=None):
    """A runtime folder with the launcher; `environment`: None, or the yt_dlp package files of an environment."""
    folder = tmp_path / "runtime"
    folder.mkdir()
    shutil.copy(LAUNCHER, folder / "yt-dlp")
    if environment is not None:
        python = folder / "python"
        (python / "bin").mkdir(parents=True)
        os.symlink(DEBIAN_PYTHON, python / "bin" / "python3")
        version = subprocess.run(
            [DEBIAN_PYTHON, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
        (python / "pyvenv.cfg").write_text(
            "home = /usr/bin\ninclude-system-site-packages = true\nversion = %s\n" % version
        )
        site = python / "lib" / ("python" + version) / "site-packages"
        site.mkdir(parents=True)
        for name, text in environment.items():
            (site / name).parent.mkdir(parents=True, exist_ok=True)
            (site / name).write_text(text)
    return folder


def application_arguments(ffmpeg, download_folder, link, ignore_config=True):
    """The arguments the application passes for a YouTube link, newer releases' options among them."""
    return (
        [
            "--js-runtimes",
            "node:/opt/rv/runtime/node/bin/node",
            "--no-plugin-dirs",
            "--plugin-dirs",
            "/opt/rv/runtime/yt-dlp-plugins",
            "--extractor-args",
            "youtubepot-bgutilscript:server_home=/opt/rv/runtime/bgutil-server",
        ]
        + (["--ignore-config"] if ignore_config else [])
        + [
            "--format",
            "best[height<=1080][protocol*=m3u8]/bv*[height<=1080]+ba/best[height<=1080]/best",
            "-S",
            "lang,res:1080,vbr,tbr,br",
            "--merge-output-format",
            "mp4",
            "--ffmpeg-location",
            ffmpeg,
            "--no-playlist",
            "--match-filters",
            "!is_live",
            "--force-overwrites",
            "--no-continue",
            "--socket-timeout",
            "30",
            "--retries",
            "3",
            "--fragment-retries",
            "3",
            "--newline",
            "--no-quiet",
            "--progress",
            "--print",
            "after_move:reelvane_filepath=%(filepath)s",
            "--print",
            "before_dl:reelvane_title=%(title)s",
            "-o",
            str(download_folder / "%(title)s.%(ext)s"),
            "--",
            link,
        ]
    )


@pytest.fixture
def video_server(tmp_path):
    served = tmp_path / "served"
    served.mkdir()
    make_test_video(served / "talk.mp4", 1, size="160x120", picture="testsrc", preset=None, timeout=300)
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(served))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield "http://127.0.0.1:%d/talk.mp4" % server.server_address[1]
    server.shutdown()
    server.server_close()


@pytest.mark.skipif(debian_release() is None, reason="Debian's yt-dlp package is not installed")
def test_the_older_release_imports_a_site_it_reads_despite_newer_options(tmp_path, video_server):
    folder = runtime_folder(tmp_path)
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    done = subprocess.run(
        [str(folder / "yt-dlp")] + application_arguments("/usr/bin/ffmpeg", downloads, video_server),
        env=clean_environment(),
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert "no such option" not in done.stderr
    printed = [line for line in done.stdout.splitlines() if line.startswith("reelvane_filepath=")]
    assert printed and os.path.getsize(printed[-1].split("=", 1)[1]) > 1000


@pytest.mark.skipif(debian_release() is None, reason="Debian's yt-dlp package is not installed")
def test_the_persons_configuration_files_change_nothing(tmp_path, video_server):
    # Each configuration file yt-dlp would read (the person's own, and the one in the working folder) asks for
    # a command after the download, another output folder and a proxy that leads nowhere.
    home, config, working = tmp_path / "home", tmp_path / "config", tmp_path / "working"
    elsewhere = tmp_path / "elsewhere"
    for folder in (home / ".config" / "yt-dlp", config / "yt-dlp", working, elsewhere):
        folder.mkdir(parents=True)
    files = {
        "home": home / ".config" / "yt-dlp" / "config",
        "xdg": config / "yt-dlp" / "config",
        "working": working / "yt-dlp.conf",
    }
    for name, path in files.items():
        path.write_text(
            '--exec "touch %s"\n-P %s\n-o "%s/%%(id)s.%%(ext)s"\n--proxy http://127.0.0.1:9\n'
            % (tmp_path / ("ran-" + name), elsewhere, elsewhere)
        )
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    folder = runtime_folder(tmp_path)
    env = dict(clean_environment(), HOME=str(home), XDG_CONFIG_HOME=str(config))
    # The caller's arguments without "--ignore-config": the launcher adds it.
    arguments = application_arguments("/usr/bin/ffmpeg", downloads, video_server, ignore_config=False)
    done = subprocess.run(
        [str(folder / "yt-dlp")] + arguments, env=env, cwd=str(working), capture_output=True, text=True, timeout=600
    )
    assert done.returncode == 0, done.stdout + done.stderr
    printed = [line.split("=", 1)[1] for line in done.stdout.splitlines() if line.startswith("reelvane_filepath=")]
    assert printed == [str(downloads / "talk.mp4")]
    assert sorted(os.listdir(tmp_path)) == ["config", "downloads", "elsewhere", "home", "runtime", "served", "working"]
    assert os.listdir(elsewhere) == []


@pytest.mark.skipif(debian_release() is None, reason="Debian's yt-dlp package is not installed")
def test_an_environment_without_yt_dlp_falls_back_to_debians(tmp_path, video_server):
    folder = runtime_folder(tmp_path, environment={})
    done = subprocess.run(
        [
            str(folder / "yt-dlp"),
            "--js-runtimes",
            "node:/x",
            "--no-quiet",
            "--simulate",
            "--print",
            "%(title)s",
            "--",
            video_server,
        ],
        env=clean_environment(),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert (done.returncode, done.stdout.strip()) == (0, "talk"), done.stderr


def test_the_environments_yt_dlp_is_preferred_and_gets_every_argument(tmp_path):
    stand_in = {
        "yt_dlp/__init__.py": "import json, sys\n\ndef main(argv=None):\n"
        "    print(json.dumps({'prefix': sys.prefix, 'args': sys.argv[1:]}))\n"
        "    sys.exit(0)\n",
        "yt_dlp/options.py": "class _Option:\n    def takes_value(self):\n        return False\n\n\n"
        "class _Parser:\n    def has_option(self, name):\n        return True\n\n"
        "    def get_option(self, name):\n        return _Option()\n\n\n"
        "def create_parser():\n    return _Parser()\n",
    }
    folder = runtime_folder(tmp_path, environment=stand_in)
    arguments = application_arguments("/usr/bin/ffmpeg", tmp_path, "https://www.youtube.com/watch?v=abc")
    done = subprocess.run(
        [str(folder / "yt-dlp")] + arguments, env=clean_environment(), capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, done.stderr
    answer = json.loads(done.stdout)
    assert answer == {"prefix": str(folder / "python"), "args": ["--ignore-config"] + arguments}
