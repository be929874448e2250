"""`make run`'s stand-ins (tests/support/standins.py) with damaged accounts kept from an earlier run.

The stand-ins run as their own process (`standins.py serve`), as `make run` runs them, with their accounts folder
in a private temporary folder. A kept export of the sign-in emulator that it cannot import is set aside untouched,
said in one line, and the stand-ins serve with no accounts; the account-service stand-in's users file is read the
same way whatever it holds. The emulator listens only on ports the stand-ins picked for it.
"""
import json
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import standins
from standins import ACCOUNT_USERS_FILE, EMULATOR_EXPORT, PROJECT_ID, StandinsProcess, _post_json
from account_service import AccountService  # tests/fakes, which standins puts on the path

EMAIL = "kept.person@example.com"


def without_settings(data):
    env = {key: value for key, value in os.environ.items() if not key.startswith(("REELVANE_", "VITE_"))}
    env["REELVANE_STANDINS_DATA"] = str(data)
    return env


def serve(data, log):
    return StandinsProcess(without_settings(data), str(log))


def sign_up_at_the_emulator(services, email):
    emulator = services.settings["REELVANE_FIREBASE_AUTH_EMULATOR"].rstrip("/")
    return _post_json(
        emulator + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo",
        {"email": email, "password": "a-good-password", "returnSecureToken": True},
    )["localId"]


def account_ids(services):
    emulator = services.settings["REELVANE_FIREBASE_AUTH_EMULATOR"].rstrip("/")
    answer = _post_json(
        "%s/identitytoolkit.googleapis.com/v1/projects/%s/accounts:query" % (emulator, PROJECT_ID),
        {},
        headers={"Authorization": "Bearer owner"},
    )
    return sorted(user["localId"] for user in answer.get("userInfo") or [])


@pytest.fixture(scope="module")
def kept_export(tmp_path_factory):
    """An accounts folder as a run of the stand-ins leaves it: one account, exported when the stand-ins stopped."""
    root = tmp_path_factory.mktemp("kept")
    services = serve(root / "data", root / "standins.log")
    services.start()
    try:
        uid = sign_up_at_the_emulator(services, EMAIL)
    finally:
        assert services.stop() == 0
    assert os.path.isfile(root / "data" / EMULATOR_EXPORT / "auth_export" / "accounts.json")
    return root / "data", uid


def test_the_emulator_listens_only_on_ports_the_standins_gave_it(tmp_path):
    """Two runs side by side never meet on a port: every port the emulator listens on is one the stand-ins picked
    free for it (an emulator left to a default port of its own found it taken by another run's, said it was ready,
    then ended). It answers and keeps running."""
    with standins.Standins(str(tmp_path)) as services:
        answer = _post_json(
            services.emulator_url + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo",
            {"email": EMAIL, "password": "a-good-password", "returnSecureToken": True},
        )
        assert answer["email"] == EMAIL
        folder = tmp_path / "standins" / "emulator"
        given = {
            entry["port"]
            for entry in json.loads((folder / "firebase.json").read_text())["emulators"].values()
            if "port" in entry
        }
        specs = [
            line
            for line in (folder / "firebase-debug.log").read_text().splitlines()
            if "assigned listening specs" in line
        ]
        assert specs, (folder / "firebase-debug.log").read_text()[-4000:]
        listening = json.loads(specs[0][specs[0].index("{") :])["user"]
        ports = {name: {spec["port"] for spec in entries} for name, entries in listening.items()}
        assert all(port in given for found in ports.values() for port in found), (ports, given)
        assert services.emulator.poll() is None, services._emulator_output()


def test_kept_accounts_are_imported(tmp_path, kept_export):
    data = tmp_path / "data"
    shutil.copytree(kept_export[0], data)
    services = serve(data, tmp_path / "standins.log")
    services.start()
    try:
        assert account_ids(services) == [kept_export[1]]
    finally:
        services.stop()
    assert "could not be imported" not in (tmp_path / "standins.log").read_text()


def truncated(data):
    return data[: len(data) // 2]


@pytest.mark.parametrize(
    "damage",
    [
        ("auth_export/accounts.json", truncated),
        ("auth_export/accounts.json", lambda data: b"\x00\xff\xfe garbled"),
        ("auth_export/accounts.json", lambda data: b'{"users": "not a list"}'),
        ("auth_export/config.json", truncated),
        ("firebase-export-metadata.json", truncated),
    ],
    ids=[
        "truncated_accounts",
        "garbled_accounts",
        "accounts_of_another_shape",
        "truncated_config",
        "truncated_metadata",
    ],
)
def test_a_damaged_export_is_set_aside_and_the_standins_start_with_no_accounts(tmp_path, kept_export, damage):
    data = tmp_path / "data"
    shutil.copytree(kept_export[0], data)
    name, change = damage
    damaged = data / EMULATOR_EXPORT / name
    damaged.write_bytes(change(damaged.read_bytes()))
    kept = {
        path.relative_to(data / EMULATOR_EXPORT): path.read_bytes()
        for path in (data / EMULATOR_EXPORT).rglob("*")
        if path.is_file()
    }
    log = tmp_path / "standins.log"

    # No account at first; a new one is kept as before, and the next start imports it and says nothing more.
    expected = []
    for attempt in range(2):
        services = serve(data, log)
        services.start()
        try:
            assert account_ids(services) == expected
            expected = sorted(expected + [sign_up_at_the_emulator(services, "new.person.%d@example.com" % attempt)])
        finally:
            assert services.stop() == 0
        lines = [line for line in log.read_text().splitlines() if "could not be imported" in line]
        assert len(lines) == 1, log.read_text()

    asides = sorted(path.name for path in data.iterdir() if path.name.startswith(EMULATOR_EXPORT + ".unreadable-"))
    assert len(asides) == 1, sorted(os.listdir(data))
    aside = data / asides[0]
    assert lines[0].startswith("[stand-ins] the kept sign-in accounts could not be imported (")
    assert lines[0].endswith("); kept as %s, starting with no accounts" % aside), lines[0]
    assert {path.relative_to(aside): path.read_bytes() for path in aside.rglob("*") if path.is_file()} == kept
    with open(data / EMULATOR_EXPORT / "auth_export" / "accounts.json", "rb") as source:
        assert sorted(user["localId"] for user in json.load(source)["users"]) == expected


@pytest.mark.parametrize(
    "content",
    [
        b'{"version": 1, "users": ' + b"[" * 200000 + b"]" * 200000 + b"}",
        b'{"version": 1, "users": {"a": {"verified": tr',
    ],
    ids=["nested_200000_deep", "truncated"],
)
def test_a_damaged_users_file_of_the_account_service_is_set_aside(tmp_path, content):
    users_file = tmp_path / ACCOUNT_USERS_FILE
    users_file.write_bytes(content)
    lines = []
    service = AccountService("http://127.0.0.1:9", log=lines.append, users_file=str(users_file))
    assert service.verified == set()
    assert len(lines) == 1 and lines[0].startswith("[account stand-in] cannot read %s (" % users_file), lines
    asides = [path for path in tmp_path.iterdir() if path.name.startswith(ACCOUNT_USERS_FILE + ".unreadable-")]
    assert [path.read_bytes() for path in asides] == [content]
    assert not users_file.exists()


WEBVTT_NOTICE = (
    "WebKit wasn't able to find a WebVTT encoder. Subtitles handling will be degraded unless "
    "gst-plugins-bad is installed."
)


def test_make_run_keeps_the_web_engines_subtitle_encoder_notice_off_the_terminal(tmp_path):
    """`standins.py run` (what `make run` runs) with an application that prints what the real one's web engine
    prints for each video it plays, between lines of its own: the notice is gone, every other line is there in
    order, and the application's exit status is the run's."""
    application = tmp_path / "application"
    application.write_text(
        "#!/bin/sh\n"
        "echo 'first line of the application' >&2\n"
        'for i in 1 2 3; do echo "%s" >&2; done\n'
        "echo '** (WebKitWebProcess:1): WARNING **: another notice' >&2\n"
        'echo "$REELVANE_ACCOUNT_API_URL" >&2\n'
        "exit 3\n" % WEBVTT_NOTICE
    )
    application.chmod(0o755)
    done = subprocess.run(
        [sys.executable, standins.__file__, "run", str(application)],
        env=without_settings(tmp_path / "data"),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert done.returncode == 3, done.stdout + done.stderr
    assert "WebVTT" not in done.stderr
    lines = done.stderr.splitlines()
    assert "first line of the application" in lines, done.stderr
    at = lines.index("first line of the application")
    assert lines[at + 1] == "** (WebKitWebProcess:1): WARNING **: another notice"
    assert lines[at + 2].startswith("http://127.0.0.1:"), done.stderr
