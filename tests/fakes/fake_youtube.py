#!/usr/bin/python3
"""A stand-in for Google's OAuth endpoints and the YouTube Data API on 127.0.0.1, for tests and manual runs.

    fake_youtube.py serve [--port N] [--record DIR]   serve until killed (port 0 = any free port)
    fake_youtube.py browse URL                       the user's browser: open URL, follow its one redirect

`serve` prints one line "listening on http://127.0.0.1:PORT" when it is ready. Point the application at it with
the endpoint variables (see endpoint_environment below, or `fake_youtube.py env BASE`). It answers:

    GET  /o/oauth2/v2/auth        302 to redirect_uri?code=fake-code&state=<state> (the consent page)
    POST /token                   authorization_code -> access + refresh token; refresh_token -> a new access token
    GET  /youtube/v3/channels     one channel: id "UCfakechannel", title "Fake Channel"
    POST /upload/youtube/v3/videos?uploadType=resumable&part=snippet,status
                                  200 with Location: BASE/upload/session/N
    PUT  /upload/session/N        stores the body as DIR/uploads/N.bin, answers {"id": "fake-video-N"}

Every request is appended to DIR/requests.jsonl as one JSON object (method, path, query, headers, body for
small bodies; for uploads the byte count and SHA-256 instead). A test can make the next matching request fail:

    POST /fake/next-reply {"method": "PUT", "path": "/upload/session/1", "status": 500, "body": "..."}

The fake keeps no real credential; the tokens it hands out are fixed fake texts.
"""

import hashlib
import json
import os
import sys
import threading
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 1 << 20
SMALL_BODY = 64 * 1024


def endpoint_environment(base):
    """The application's endpoint variables that send every Google and YouTube request to `base`."""
    return {
        "REELVANE_GOOGLE_AUTHORIZE_URL": base + "/o/oauth2/v2/auth",
        "REELVANE_GOOGLE_TOKEN_URL": base + "/token",
        "REELVANE_YOUTUBE_API_URL": base,
        "REELVANE_YOUTUBE_UPLOAD_URL": base + "/upload",
    }


class State:
    def __init__(self, record):
        self.record = record
        self.lock = threading.Lock()
        self.sessions = 0
        self.overrides = []  # queued one-time replies
        os.makedirs(os.path.join(record, "uploads"), exist_ok=True)

    def log(self, entry):
        with self.lock:
            with open(os.path.join(self.record, "requests.jsonl"), "a", encoding="utf-8") as out:
                out.write(json.dumps(entry, sort_keys=True) + "\n")

    def take_override(self, method, path):
        with self.lock:
            for index, override in enumerate(self.overrides):
                if override.get("method", method) == method and override.get("path", path) == path:
                    return self.overrides.pop(index)
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None  # set by serve()

    def log_message(self, *args):  # quiet: the record folder holds what happened
        pass

    def base(self):
        host, port = self.server.server_address[:2]
        return "http://%s:%d" % (host, port)

    def reply(self, status, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if body and not any(name.lower() == "content-type" for name, _ in headers):
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reply_json(self, value, status=200):
        self.reply(status, json.dumps(value))

    def handle_any(self):
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, urllib.parse.parse_qsl(parsed.query, keep_blank_values=True)
        entry = {
            "method": self.command,
            "path": path,
            "query": parsed.query,
            "headers": {name: value for name, value in self.headers.items()},
        }
        length = int(self.headers.get("Content-Length") or 0)
        if self.command == "PUT" and path.startswith("/upload/session/"):
            self.receive_upload(entry, path, length)
            return
        body = self.rfile.read(length) if length else b""
        entry["body"] = body.decode("utf-8", "replace") if length <= SMALL_BODY else None
        entry["body_bytes"] = len(body)
        self.state.log(entry)
        if self.command == "POST" and path == "/fake/next-reply":
            with self.state.lock:
                self.state.overrides.append(json.loads(body or b"{}"))
            self.reply(204)
            return
        override = self.state.take_override(self.command, path)
        if override is not None:
            headers = list(override.get("headers", {}).items())
            self.reply(int(override.get("status", 500)), override.get("body", ""), headers)
            return
        self.route(path, dict(query), body)

    def route(self, path, query, body):
        if self.command == "GET" and path == "/o/oauth2/v2/auth":
            target = query.get("redirect_uri", "")
            pairs = urllib.parse.urlencode({"code": "fake-code", "state": query.get("state", "")})
            self.reply(302, "", [("Location", target + "?" + pairs)])
        elif self.command == "POST" and path == "/token":
            form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace")))
            if form.get("grant_type") == "refresh_token":
                self.reply_json({"access_token": "fake-renewed-access-token", "expires_in": 3599})
            else:
                self.reply_json(
                    {
                        "access_token": "fake-access-token",
                        "refresh_token": "fake-refresh-token",
                        "expires_in": 3599,
                        "token_type": "Bearer",
                    }
                )
        elif self.command == "GET" and path == "/youtube/v3/channels":
            self.reply_json({"items": [{"id": "UCfakechannel", "snippet": {"title": "Fake Channel"}}]})
        elif self.command == "POST" and path == "/upload/youtube/v3/videos":
            with self.state.lock:
                self.state.sessions += 1
                number = self.state.sessions
            self.reply(200, "", [("Location", "%s/upload/session/%d" % (self.base(), number))])
        else:
            self.reply_json({"error": {"message": "not found", "status": "NOT_FOUND"}}, 404)

    def receive_upload(self, entry, path, length):
        number = path.rsplit("/", 1)[1]
        digest = hashlib.sha256()
        received = 0
        target = os.path.join(self.state.record, "uploads", number + ".bin")
        keep = length <= (256 << 20)  # larger uploads are counted and hashed, not kept
        with open(target if keep else os.devnull, "wb") as out:
            while received < length:
                chunk = self.rfile.read(min(CHUNK, length - received))
                if not chunk:
                    break
                received += len(chunk)
                digest.update(chunk)
                out.write(chunk)
        entry.update({"body": None, "body_bytes": received, "sha256": digest.hexdigest()})
        self.state.log(entry)
        override = self.state.take_override("PUT", path)
        if override is not None:
            self.reply(int(override.get("status", 500)), override.get("body", ""))
        elif received < length:
            self.reply_json({"error": {"message": "body cut short"}}, 400)
        else:
            self.reply_json({"kind": "youtube#video", "id": "fake-video-" + number}, 201)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def serve(port, record):
    Handler.state = State(record)
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def browse(url):
    """Opens the consent page and delivers its redirect to the application's loopback receiver."""
    opener = urllib.request.build_opener(NoRedirect)
    try:
        opener.open(url, timeout=30)
        print("fake_youtube.py browse: the page did not redirect", file=sys.stderr)
        return 1
    except urllib.error.HTTPError as redirect:
        location = redirect.headers.get("Location")
    if not location:
        print("fake_youtube.py browse: no Location", file=sys.stderr)
        return 1
    parts = urllib.parse.urlsplit(location)
    location = urllib.parse.urlunsplit(parts._replace(path=parts.path or "/"))  # as a browser sends it
    with urllib.request.urlopen(location, timeout=30) as page:
        page.read()
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "serve":
        port, record = 0, os.path.join(os.getcwd(), "fake-youtube-record")
        args = argv[2:]
        while args:
            flag = args.pop(0)
            if flag == "--port" and args:
                port = int(args.pop(0))
            elif flag == "--record" and args:
                record = args.pop(0)
            else:
                print(__doc__, file=sys.stderr)
                return 2
        serve(port, record)
        return 0
    if len(argv) == 3 and argv[1] == "browse":
        return browse(argv[2])
    if len(argv) == 3 and argv[1] == "env":
        for name, value in endpoint_environment(argv[2].rstrip("/")).items():
            print("%s=%s" % (name, value))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
