"""A stand-in of the maker's account service and of Google's sign-in endpoints, on 127.0.0.1.

Development runs (`make run` without settings) and the real-window tests point the application at it; the sign-in
tokens it is given are checked with the sign-in service's Auth emulator (accounts:lookup), so only users of that
emulator are served.

    POST /auth/send-verification      {firebaseIdToken}          -> {sentTo}; the code is printed and kept
    POST /auth/verify-email           {code, firebaseIdToken}     -> {ok: true} or 400 {error}
    GET  /auth/status                 Authorization: Bearer <ID token>  -> {emailVerified}
    POST /newsletter/product-updates  {enabled?, firebaseIdToken} -> {enabled, canSend, email}
    GET  /app/notices                                              -> no banner, no limited styles
    GET  /o/oauth2/v2/auth            Google's authorization page: a form asking which address signs in (or, when
                                      the stand-in was started with a Google address, a redirect at once)
    POST /token                       Google's token endpoint: code + PKCE verifier -> access and ID tokens
    GET  /standin/verification-code?email=ADDRESS   the last code sent to ADDRESS (for tests)
    GET  /standin/user?email=ADDRESS                the emulator's user id of ADDRESS, once seen here (for tests)

With a `users_file` the users it has verified (and their product-update choice) are kept on disk, so a restarted
stand-in still knows them: the file is written whole under a temporary name and renamed, readable by its owner only,
in a folder only the owner can enter.

Run as a program it serves until killed:

    account_service.py --auth-emulator http://127.0.0.1:PORT [--port N] [--port-file PATH] [--google-account EMAIL]
                       [--users-file PATH]
"""

import argparse
import base64
import hashlib
import html
import json
import os
import secrets
import stat
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

AUTHORIZE_PATH = "/o/oauth2/v2/auth"
APPROVE_PATH = "/o/oauth2/v2/approve"
TOKEN_PATH = "/token"
NOTICES = {"banner": None, "limited_caption_styles": []}
MAX_BODY = 64 * 1024
# How long a token's look-up waits for the emulator. A look-up given up on answers "not signed in" for a user who is;
# the emulator of a loaded machine can take many seconds, and the application ends its own requests by its limits.
LOOKUP_TIMEOUT = 120


def _b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unsigned_jwt(claims):
    """A JWT without a signature, as the Auth emulator accepts for an identity provider's ID token."""
    header = _b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    return "%s.%s." % (header, _b64url(json.dumps(claims, sort_keys=True).encode()))


def _make_private_folder(folder):
    """Makes `folder` (ours) enterable by its owner only; refuses one that belongs to someone else."""
    info = os.lstat(folder)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
        raise RuntimeError("%s is not a folder of this user" % folder)
    if stat.S_IMODE(info.st_mode) != 0o700:
        os.chmod(folder, 0o700)


def _is_loopback_redirect(uri):
    parsed = urllib.parse.urlsplit(uri)
    return parsed.scheme == "http" and parsed.hostname in ("localhost", "127.0.0.1", "::1")


class AccountService:
    """The stand-in's state and server. `start()` serves on a thread; `stop()` ends it."""

    def __init__(self, auth_emulator, port=0, google_account=None, log=None, users_file=None, on_verified=None):
        self.auth_emulator = auth_emulator.rstrip("/")
        self.google_account = google_account
        self.log = log or (lambda line: print(line, flush=True))
        self.users_file = users_file  # where verified users are kept between runs (None: in memory only)
        self.on_verified = on_verified  # called (on the request's thread) after a user's address was verified
        self.lock = threading.Lock()
        self.codes = {}  # uid -> (code, email)
        self.last_code = {}  # email -> code
        self.verified = set()  # uids whose address this service has verified
        self.updates = {}  # uid -> product-update e-mails on
        self.grants = {}  # authorization code -> {email, challenge, redirect_uri, client_id}
        self.requests = []  # (method, path) of every request, for tests
        self.uids = {}  # e-mail address -> the emulator's user id, of every user seen
        self.save_lock = threading.Lock()  # one writer of users_file at a time
        if users_file:
            self._load_users()
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_OPTIONS(self):
                service._record(self)
                self._reply(204, None)

            def do_GET(self):
                service._record(self)
                service._get(self)

            def do_POST(self):
                service._record(self)
                service._post(self)

            def _reply(self, status, value, content_type="application/json", headers=()):
                body = b"" if value is None else (value if isinstance(value, bytes) else json.dumps(value).encode())
                self.send_response(status)
                origin = self.headers.get("Origin")
                if origin:
                    # The interface's page calls from the application's own origin.
                    self.send_header("Access-Control-Allow-Origin", origin)
                    self.send_header("Vary", "Origin")
                    self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type")
                    self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
                for name, value_text in headers:
                    self.send_header(name, value_text)
                if body:
                    self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.base = "http://127.0.0.1:%d" % self.port
        self.thread = None

    # ---- life ---------------------------------------------------------------------------------------------------

    def start(self):
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def verification_code(self, email):
        with self.lock:
            return self.last_code.get(email)

    # ---- users kept on disk -------------------------------------------------------------------------------------

    def _load_users(self):
        folder = os.path.dirname(os.path.abspath(self.users_file))
        os.makedirs(folder, mode=0o700, exist_ok=True)
        _make_private_folder(folder)
        try:
            descriptor = os.open(self.users_file, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
            with os.fdopen(descriptor, "rb") as source:
                if not stat.S_ISREG(os.fstat(source.fileno()).st_mode):
                    raise ValueError("not a regular file")
                record = json.loads(source.read(16 * 1024 * 1024))
        except FileNotFoundError:
            return
        except (OSError, ValueError, RecursionError) as error:
            # A damaged file (a nesting too deep to read is one) is set aside, never overwritten: the next save starts a new one.
            aside = "%s.unreadable-%d" % (self.users_file, int(time.time()))
            self.log("[account stand-in] cannot read %s (%s); kept as %s" % (self.users_file, error, aside))
            try:
                os.replace(self.users_file, aside)
            except OSError:
                pass
            return
        users = record.get("users") if isinstance(record, dict) else None
        for uid, user in users.items() if isinstance(users, dict) else ():
            if not isinstance(user, dict):
                continue
            if user.get("verified") is True:
                self.verified.add(uid)
            if isinstance(user.get("productUpdates"), bool):
                self.updates[uid] = user["productUpdates"]

    def _save_users(self):
        """Writes the verified users and their choices to users_file (no-op without one)."""
        if not self.users_file:
            return
        with self.save_lock:
            with self.lock:
                users = {uid: {"verified": True} for uid in self.verified}
                for uid, enabled in self.updates.items():
                    users.setdefault(uid, {})["productUpdates"] = enabled
            data = json.dumps({"version": 1, "users": users}, indent=1, sort_keys=True).encode()
            temporary = "%s.%s.part" % (self.users_file, secrets.token_hex(6))
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            try:
                with os.fdopen(descriptor, "wb") as out:
                    out.write(data)
                    out.flush()
                    os.fsync(out.fileno())
                os.replace(temporary, self.users_file)
            except BaseException:
                try:
                    os.unlink(temporary)
                except OSError:
                    pass
                raise

    # ---- helpers ------------------------------------------------------------------------------------------------

    def _record(self, handler):
        with self.lock:
            self.requests.append((handler.command, urllib.parse.urlsplit(handler.path).path))

    def _body(self, handler):
        length = int(handler.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            return None
        return handler.rfile.read(length)

    def _json_body(self, handler):
        raw = self._body(handler)
        try:
            value = json.loads(raw or b"null")
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    def _user(self, id_token):
        """The emulator's account for an ID token (localId, email, emailVerified), or None."""
        if not isinstance(id_token, str) or not id_token:
            return None
        request = urllib.request.Request(
            self.auth_emulator + "/identitytoolkit.googleapis.com/v1/accounts:lookup?key=standin",
            data=json.dumps({"idToken": id_token}).encode(),
            method="POST",
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(request, timeout=LOOKUP_TIMEOUT) as response:
                users = json.loads(response.read()).get("users") or []
        except (OSError, ValueError):
            return None
        if not users:
            return None
        with self.lock:
            self.uids[users[0].get("email", "")] = users[0]["localId"]
        return users[0]

    # ---- routes -------------------------------------------------------------------------------------------------

    def _get(self, handler):
        url = urllib.parse.urlsplit(handler.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/auth/status":
            header = handler.headers.get("Authorization") or ""
            user = self._user(header[7:] if header.startswith("Bearer ") else "")
            if user is None:
                return handler._reply(401, {"error": "Not signed in"})
            with self.lock:
                verified = bool(user.get("emailVerified")) or user["localId"] in self.verified
            return handler._reply(200, {"emailVerified": verified})
        if url.path == "/app/notices":
            return handler._reply(200, NOTICES)
        if url.path == AUTHORIZE_PATH:
            return self._authorize(handler, query)
        if url.path == APPROVE_PATH:
            return self._approve(handler, query)
        if url.path == "/standin/verification-code":
            code = self.verification_code(query.get("email", ""))
            return handler._reply(200 if code else 404, {"code": code})
        if url.path == "/standin/user":
            with self.lock:
                uid = self.uids.get(query.get("email", ""))
            return handler._reply(200 if uid else 404, {"uid": uid})
        handler._reply(404, {"error": "Not found"})

    def _post(self, handler):
        path = urllib.parse.urlsplit(handler.path).path
        if path == TOKEN_PATH:
            return self._token(handler)
        body = self._json_body(handler)
        if body is None:
            return handler._reply(400, {"error": "Malformed request"})
        if path not in ("/auth/send-verification", "/auth/verify-email", "/newsletter/product-updates"):
            return handler._reply(404, {"error": "Not found"})
        user = self._user(body.get("firebaseIdToken"))
        if user is None:
            return handler._reply(401, {"error": "Your sign-in has expired. Please sign in again."})
        uid, email = user["localId"], user.get("email", "")
        if path == "/auth/send-verification":
            code = "%06d" % secrets.randbelow(1000000)
            with self.lock:
                self.codes[uid] = (code, email)
                self.last_code[email] = code
            self.log("[account stand-in] verification code for %s: %s" % (email, code))
            return handler._reply(200, {"sentTo": email})
        if path == "/auth/verify-email":
            with self.lock:
                expected = self.codes.get(uid)
                good = expected is not None and secrets.compare_digest(expected[0], str(body.get("code", "")))
                if good:
                    self.verified.add(uid)
                    del self.codes[uid]
            if not good:
                return handler._reply(400, {"error": "That code is not right. Check the e-mail and try again."})
            self._save_users()
            if self.on_verified is not None:
                self.on_verified(uid)
            return handler._reply(200, {"ok": True})
        changed = isinstance(body.get("enabled"), bool)
        with self.lock:
            if changed:
                self.updates[uid] = body["enabled"]
            enabled = self.updates.get(uid, False)
        if changed:
            self._save_users()
        handler._reply(200, {"enabled": enabled, "canSend": True, "email": email})

    def _authorize(self, handler, query):
        redirect_uri = query.get("redirect_uri", "")
        if query.get("response_type") != "code" or not _is_loopback_redirect(redirect_uri) or not query.get("state"):
            return handler._reply(400, b"Bad authorization request", "text/plain; charset=utf-8")
        if self.google_account:
            return self._approve(handler, dict(query, email=self.google_account))
        fields = "".join(
            '<input type="hidden" name="%s" value="%s">' % (html.escape(k), html.escape(v))
            for k, v in sorted(query.items())
        )
        page = (
            "<!doctype html><meta charset=utf-8><title>Sign in with Google (local stand-in)</title>"
            "<body style='font-family:sans-serif;max-width:28em;margin:4em auto'>"
            "<h1>Sign in with Google</h1><p>Local stand-in: no Google account is used. Choose the address "
            "this sign-in should carry.</p><form method=get action='%s'>%s"
            "<input name=email type=email required value='person@example.com' style='width:100%%'>"
            "<p><button type=submit>Continue</button></p></form>"
        ) % (APPROVE_PATH, fields)
        handler._reply(200, page.encode(), "text/html; charset=utf-8")

    def _approve(self, handler, query):
        redirect_uri = query.get("redirect_uri", "")
        email = query.get("email", "").strip()
        if not _is_loopback_redirect(redirect_uri) or "@" not in email:
            return handler._reply(400, b"Bad approval", "text/plain; charset=utf-8")
        code = "standin-" + secrets.token_urlsafe(18)
        with self.lock:
            self.grants[code] = {
                "email": email,
                "challenge": query.get("code_challenge", ""),
                "redirect_uri": redirect_uri,
                "client_id": query.get("client_id", ""),
                "expires": time.monotonic() + 300,
            }
        target = (
            redirect_uri
            + "?"
            + urllib.parse.urlencode({"state": query.get("state", ""), "code": code, "scope": query.get("scope", "")})
        )
        handler._reply(302, None, headers=[("Location", target)])

    def _token(self, handler):
        form = dict(urllib.parse.parse_qsl((self._body(handler) or b"").decode("utf-8", "replace")))
        with self.lock:
            grant = self.grants.pop(form.get("code", ""), None)
        verifier = form.get("code_verifier", "").encode()
        challenge = _b64url(hashlib.sha256(verifier).digest())
        if (
            grant is None
            or grant["expires"] < time.monotonic()
            or form.get("grant_type") != "authorization_code"
            or form.get("redirect_uri") != grant["redirect_uri"]
            or form.get("client_id") != grant["client_id"]
            or not secrets.compare_digest(challenge, grant["challenge"])
        ):
            return handler._reply(400, {"error": "invalid_grant", "error_description": "Bad Request"})
        email = grant["email"]
        now = int(time.time())
        subject = str(int(hashlib.sha256(email.encode()).hexdigest()[:15], 16))
        claims = {
            "iss": "https://accounts.google.com",
            "aud": grant["client_id"],
            "sub": subject,
            "email": email,
            "email_verified": True,
            "name": email.split("@")[0],
            "iat": now,
            "exp": now + 3600,
        }
        handler._reply(
            200,
            {
                "access_token": "standin-access-" + secrets.token_urlsafe(18),
                "expires_in": 3599,
                "id_token": unsigned_jwt(claims),
                "scope": "openid email profile",
                "token_type": "Bearer",
            },
        )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--auth-emulator", required=True, help="the Auth emulator's address (http://127.0.0.1:N)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", help="write the port here once serving")
    parser.add_argument("--google-account", help="approve every Google sign-in at once with this address")
    parser.add_argument("--users-file", help="keep the verified users in this file between runs")
    options = parser.parse_args(argv)
    service = AccountService(options.auth_emulator, options.port, options.google_account, users_file=options.users_file)
    if options.port_file:
        temporary = options.port_file + ".part"
        with open(temporary, "w") as out:
            out.write(str(service.port))
        os.replace(temporary, options.port_file)
    print("[account stand-in] serving on %s" % service.base, flush=True)
    try:
        service.server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
