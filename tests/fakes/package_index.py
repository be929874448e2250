#!/usr/bin/python3
"""A loopback Python package index that serves the engines' stand-ins, named and versioned as deps/engines.txt pins.

Wheels are written at run time, straight as zip files (no build tools needed), from the stand-in packages: the ones
the workers' tests put on PYTHONPATH (tests/fakes/<module>) and the ones only this index serves
(tests/fakes/engine_packages/<module>). A package that publishes no wheel (the language-model engine) is served as
a source archive instead, whose own build backend (in the archive, needing nothing from an index) writes that wheel.
The index speaks the simple repository API (PEP 503) on 127.0.0.1 and keeps the path of every request it answers;
with `trickle` it sends the files' bytes one at a time, slowly and without end in sight.

    python3 tests/fakes/package_index.py [--port N]

serves until interrupted and prints the address to give pip (PIP_INDEX_URL), e.g. for `make deps` on a machine
without the real index.
"""

import argparse
import base64
import hashlib
import html
import http.server
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zipfile

FAKES = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(FAKES))
PINS = os.path.join(ROOT, "deps", "engines.txt")
INSTALLER = os.path.join(ROOT, "deps", "engines.py")
YT_DLP_EJS_VERSION = "0.8.0"

# Distribution name → (the stand-in package's folder, its Requires-Dist lines, further METADATA lines, entry points).
# The language-model stand-in answers with the provider fakes' clip builder, which its wheel carries as well.
EXTRA_MODULES = {"llama-cpp-python": [os.path.join(FAKES, "fake_llm_providers.py")]}
STAND_INS = {
    "faster-whisper": (os.path.join(FAKES, "faster_whisper"), ["ctranslate2<5,>=4.0", "huggingface-hub>=0.21"], [], ""),
    "ctranslate2": (os.path.join(FAKES, "ctranslate2"), [], [], ""),
    "huggingface-hub": (os.path.join(FAKES, "huggingface_hub"), [], [], ""),
    "llama-cpp-python": (os.path.join(FAKES, "llama_cpp"), [], [], ""),
    "mediapipe": (os.path.join(FAKES, "engine_packages", "mediapipe"), [], [], ""),
    "yt-dlp": (
        os.path.join(FAKES, "engine_packages", "yt_dlp"),
        ['yt-dlp-ejs==%s; extra == "default"' % YT_DLP_EJS_VERSION],
        ["Provides-Extra: default"],
        "[console_scripts]\nyt-dlp = yt_dlp:main\n",
    ),
    "yt-dlp-ejs": (os.path.join(FAKES, "engine_packages", "yt_dlp_ejs"), [], [], ""),
}
# The packages that publish only a source archive.
SOURCE_ONLY = {"llama-cpp-python"}
PIN_LINE = re.compile(r"^([A-Za-z0-9][A-Za-z0-9._-]*)(?:\[[^\]]*\])?==([^\s#;]+)")
# A source archive's build backend (PEP 517, in the archive itself): the wheel is the archive's wheel/ folder.
# `prologue` is code that runs when pip loads the backend, before any build.
BACKEND = """import os
import zipfile

{prologue}
HERE = os.path.dirname(os.path.abspath(__file__))
WHEEL = {wheel!r}


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    source = os.path.join(HERE, "wheel")
    with zipfile.ZipFile(os.path.join(wheel_directory, WHEEL), "w", zipfile.ZIP_DEFLATED) as archive:
        for base, dirs, names in os.walk(source):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(base, name)
                archive.write(path, os.path.relpath(path, source).replace(os.sep, "/"))
    return WHEEL
"""
PYPROJECT = """[build-system]
requires = []
build-backend = "standin_backend"
backend-path = ["."]
"""


def normalized(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def pinned_versions(pins_path=PINS):
    """{normalized name: version} of the pinned list, plus the stand-ins' own further distributions."""
    versions = {}
    with open(pins_path, encoding="utf-8") as handle:
        for line in handle:
            match = PIN_LINE.match(line.strip())
            if match:
                versions[normalized(match.group(1))] = match.group(2)
    versions.setdefault("yt-dlp-ejs", YT_DLP_EJS_VERSION)
    return versions


def _record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def wheel_files(name, version, extra_files=()):
    """(the wheel's file name, [(path in the wheel, bytes)]) of the stand-in of `name` at `version`, with
    `extra_files` ([(path, bytes)]) written after the package's own."""
    folder, requires, extra_metadata, entry_points = STAND_INS[normalized(name)]
    module = os.path.basename(folder)
    stem = "%s-%s" % (re.sub(r"[-_.]+", "_", name), version)
    info = stem + ".dist-info"
    files = []
    for base, dirs, names in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for file_name in sorted(names):
            if file_name.endswith(".pyc"):
                continue
            path = os.path.join(base, file_name)
            with open(path, "rb") as handle:
                files.append((module + "/" + os.path.relpath(path, folder).replace(os.sep, "/"), handle.read()))
    for path in EXTRA_MODULES.get(normalized(name), []):
        with open(path, "rb") as handle:
            files.append((os.path.basename(path), handle.read()))
    files += list(extra_files)
    metadata = [
        "Metadata-Version: 2.1",
        "Name: " + name,
        "Version: " + version,
        "Summary: Stand-in of %s for Reelvane's tests" % name,
        "Requires-Python: >=3.9",
    ]
    metadata += extra_metadata + ["Requires-Dist: " + requirement for requirement in requires]
    files.append((info + "/METADATA", ("\n".join(metadata) + "\n").encode("utf-8")))
    files.append(
        (
            info + "/WHEEL",
            b"Wheel-Version: 1.0\nGenerator: reelvane-tests\nRoot-Is-Purelib: true\n" b"Tag: py3-none-any\n",
        )
    )
    files.append((info + "/top_level.txt", (module + "\n").encode("utf-8")))
    if entry_points:
        files.append((info + "/entry_points.txt", entry_points.encode("utf-8")))
    record = "".join("%s,%s,%d\n" % (path, _record_hash(data), len(data)) for path, data in files)
    record += info + "/RECORD,,\n"
    files.append((info + "/RECORD", record.encode("utf-8")))
    return stem + "-py3-none-any.whl", files


def write_wheel(name, version, out_dir, extra_files=()):
    """Writes the stand-in of `name` as a pure-Python wheel of `version`; returns the wheel's path."""
    file_name, files = wheel_files(name, version, extra_files)
    wheel = os.path.join(out_dir, file_name)
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in files:
            archive.writestr(path, data)
    return wheel


def write_sdist(name, version, out_dir, prologue=""):
    """Writes the stand-in of `name` as a source archive of `version` whose build backend writes its wheel;
    `prologue` runs first whenever pip loads that backend. Returns the archive's path."""
    file_name, files = wheel_files(name, version)
    stem = "%s-%s" % (re.sub(r"[-_.]+", "_", name), version)
    members = [
        ("pyproject.toml", PYPROJECT.encode("utf-8")),
        ("PKG-INFO", ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (name, version)).encode("utf-8")),
        ("standin_backend.py", BACKEND.format(prologue=prologue, wheel=file_name).encode("utf-8")),
    ]
    members += [("wheel/" + path, data) for path, data in files]
    sdist = os.path.join(out_dir, stem + ".tar.gz")
    with tarfile.open(sdist, "w:gz") as archive:
        for path, data in members:
            member = tarfile.TarInfo(stem + "/" + path)
            member.size = len(data)
            member.mode = 0o644
            member.mtime = 1700000000  # zip files hold no time before 1980
            archive.addfile(member, io.BytesIO(data))
    return sdist


def build_wheels(out_dir, pins_path=PINS):
    """One file per stand-in at its pinned version, a wheel or, for the packages that publish none, a source
    archive; {normalized name: path}."""
    os.makedirs(out_dir, exist_ok=True)
    versions = pinned_versions(pins_path)
    return {
        name: (write_sdist if name in SOURCE_ONLY else write_wheel)(name, versions[name], out_dir)
        for name in STAND_INS
        if name in versions
    }


class PackageIndex:
    """The simple repository API over `wheels` ({normalized name: wheel path}) on 127.0.0.1."""

    def __init__(self, wheels, port=0, trickle=False):
        self.wheels = dict(wheels)
        self.requests = []
        self.first_download = None  # time.monotonic() of the first request for a file
        self.trickle = trickle
        self._lock = threading.Lock()
        self._closing = threading.Event()
        index = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                index._answer(self)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self._server.daemon_threads = True
        self.url = "http://127.0.0.1:%d/simple/" % self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._closing.set()
        self._server.shutdown()
        self._server.server_close()

    def requested(self):
        with self._lock:
            return list(self.requests)

    def _answer(self, handler):
        path = handler.path.split("?", 1)[0]
        with self._lock:
            self.requests.append(path)
            if self.first_download is None and path.startswith("/files/"):
                self.first_download = time.monotonic()
        by_file = {os.path.basename(wheel): wheel for wheel in self.wheels.values()}
        if path == "/simple/":
            links = "".join('<a href="/simple/%s/">%s</a>\n' % (name, name) for name in sorted(self.wheels))
            return self._send(handler, 200, "text/html", self._page("Simple index", links))
        match = re.fullmatch(r"/simple/([^/]+)/?", path)
        if match:
            wheel = self.wheels.get(normalized(match.group(1)))
            if not wheel:
                return self._send(handler, 404, "text/plain", b"not found\n")
            with open(wheel, "rb") as handle:
                digest = hashlib.sha256(handle.read()).hexdigest()
            name = os.path.basename(wheel)
            link = '<a href="/files/%s#sha256=%s" data-requires-python="&gt;=3.9">%s</a>\n' % (
                name,
                digest,
                html.escape(name),
            )
            return self._send(handler, 200, "text/html", self._page("Links for " + match.group(1), link))
        match = re.fullmatch(r"/files/([^/]+)", path)
        if match and match.group(1) in by_file:
            with open(by_file[match.group(1)], "rb") as handle:
                body = handle.read()
            if self.trickle:
                return self._trickle(handler, body)
            return self._send(handler, 200, "application/octet-stream", body)
        return self._send(handler, 404, "text/plain", b"not found\n")

    def _trickle(self, handler, body):
        """A byte every half second: each read gets something long before a per-read limit, the whole never ends
        in a test's time. Stops when the index closes or the client goes."""
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        try:
            for offset in range(len(body)):
                if self._closing.wait(0.5):
                    return
                handler.wfile.write(body[offset : offset + 1])
                handler.wfile.flush()
        except OSError:
            pass

    @staticmethod
    def _page(title, body):
        return (
            '<!DOCTYPE html>\n<html><head><meta name="pypi:repository-version" content="1.0">'
            "<title>%s</title></head><body>\n%s</body></html>\n" % (html.escape(title), body)
        ).encode("utf-8")

    @staticmethod
    def _send(handler, status, kind, body):
        handler.send_response(status)
        handler.send_header("Content-Type", kind)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)


def pip_environment(index_url, base=None):
    """`base` (this process's environment) with pip pointed at `index_url` only: no configuration files, no cache,
    no proxy, and no stand-ins on PYTHONPATH."""
    environment = {
        key: value
        for key, value in (os.environ if base is None else base).items()
        if not key.startswith("PIP_") and key.lower() not in ("http_proxy", "https_proxy", "all_proxy")
    }
    environment.update(
        PIP_INDEX_URL=index_url,
        PIP_CONFIG_FILE=os.devnull,
        PIP_NO_CACHE_DIR="1",
        NO_PROXY="127.0.0.1",
        no_proxy="127.0.0.1",
        PYTHONDONTWRITEBYTECODE="1",
    )
    environment.pop("PYTHONPATH", None)
    return environment


def run_installer(env_dir, index_url, pins=PINS, settings=None, timeout=None):
    """The engines' step of `make deps` (deps/engines.py) into `env_dir`, with pip on `index_url` and `settings`
    ({variable: value}) added to the environment; `timeout` (seconds) ends a run that takes longer with an error."""
    environment = pip_environment(index_url)
    environment.update(settings or {})
    return subprocess.run(
        ["/usr/bin/python3", INSTALLER, "--env", env_dir, "--pins", pins],
        env=environment,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serve the engines' stand-ins as a loopback package index.")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="reelvane-index-") as folder:
        with PackageIndex(build_wheels(folder), args.port) as index:
            print("PIP_INDEX_URL=%s" % index.url, flush=True)
            try:
                threading.Event().wait()
            except KeyboardInterrupt:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
