"""The local model server's HTTP front: its connections and their limits, and the requests' turns at the model.

Requests for the model wait for it in a bounded queue that takes no room from the others, so /health is answered
however many wait; past the queue a request is answered 503 with the status "busy" at once. They reach the model in
the order they arrived, and one whose client hangs up while it waits leaves the queue without reaching the model.
Only the application's own page may read /health from a browser, and no request that carries an Origin header
or another Host than 127.0.0.1:<port> may change anything.

The front reaches the model only through the object it is given (llm_server's module): health(queued) is the
/health answer, unavailable() the 503 answer while the model cannot take requests (None once it can), cancel() asks
the generation under way to stop and returns its phase, use_model(route, request, prompt) is the (HTTP status,
answer) of a request once the model is free for it, and sanitize_detail(text) makes an error text fit to show.
"""

import json
import os
import selectors
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_PORT = 11435
HOST = "127.0.0.1"
APP_ORIGIN = "reelvane://localhost"
MAX_REQUEST_BYTES = 16 * 1024 * 1024
HEAD_SECONDS = 10  # a connection must send its whole request head within this time
REQUEST_SECONDS = 60  # and its whole request, head and body, within this time
IO_TIMEOUT_SECONDS = 60  # one read or write of a request or an answer
MAX_CONNECTIONS = 32  # open at once; past this the oldest connection still reading its request is dropped
# Requests for the model (/analyze and /token-count) that wait for it or use it, at most; they hold no place among
# MAX_CONNECTIONS, so /health and /cancel always find room. Past this a request is answered "busy" at once.
MAX_QUEUED = 16
BUSY_RETRY_SECONDS = 5  # the busy answer's Retry-After
BUSY_ERROR = "Local AI is busy with other requests"
GRACE_SECONDS = 1.0  # a connection this young keeps its place against a slow newcomer (see Server._making_room)

_port = DEFAULT_PORT  # the port this process serves (see listen)


def _shutdown_soon():
    def end():
        time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=end, name="reelvane-shutdown", daemon=True).start()


class RequestRefused(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class Handler(BaseHTTPRequestHandler):
    server_version = "ReelvaneLocalAI"
    sys_version = ""
    timeout = IO_TIMEOUT_SECONDS

    def setup(self):
        super().setup()
        # The head (request line and headers) must be complete within HEAD_SECONDS and the whole request within
        # REQUEST_SECONDS, however slowly it trickles.
        self._accepted = time.monotonic()
        self._timer = None
        self._watch(HEAD_SECONDS, Server.READING_HEAD)

    def _watch(self, seconds, stage):
        """Drops the connection after `seconds` when it is still at `stage` then (the one watch replaces another)."""
        if self._timer is not None:
            self._timer.cancel()
        self._timer = threading.Timer(seconds, self.server.drop_at, (self.request, stage))
        self._timer.daemon = True
        self._timer.start()

    def parse_request(self):
        # Reads the headers after the request line; the watch may still cut a slow one short.
        parsed = super().parse_request()
        if parsed and self.command == "GET":
            # A GET has no body: its request is whole, and it is not taken for a body that trickles.
            self._request_read()
            return parsed
        self.server.move_to(self.request, Server.READING_BODY)
        self._watch(max(REQUEST_SECONDS - (time.monotonic() - self._accepted), 0), Server.READING_BODY)
        return parsed

    def _request_read(self):
        """The request is in whole: from now on the connection is at work, and no longer dropped to make room."""
        self._timer.cancel()
        self.server.move_to(self.request, Server.WORKING)

    def finish(self):
        self._timer.cancel()
        super().finish()

    def log_message(self, format, *args):  # request logging is off
        pass

    def _send(self, status, body, headers=()):
        self._request_read()
        data = json.dumps(body).encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            for name, value in headers:
                self.send_header(name, value)
            if self.command == "GET" and self.path.split("?", 1)[0] == "/health":
                self.send_header("Access-Control-Allow-Origin", APP_ORIGIN)
                self.send_header("Vary", "Origin")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass

    def _route(self):
        return self.path.split("?", 1)[0]

    def _host_is_ours(self):
        return self.headers.get("Host", "") == "%s:%d" % (HOST, _port)

    def _read_body(self):
        """The request body as text; "{}" when there is none."""
        raw_length = self.headers.get("Content-Length")
        if raw_length is None or raw_length.strip() in ("", "0"):
            return "{}"
        try:
            length = int(raw_length)
        except ValueError:
            raise RequestRefused(400, "Invalid Content-Length")
        if length < 0:
            raise RequestRefused(400, "Invalid Content-Length")
        if length > MAX_REQUEST_BYTES:
            raise RequestRefused(413, "Request body too large")
        data = self.rfile.read(length)
        self._request_read()
        return data.decode("utf-8", "replace")

    def do_GET(self):
        if not self._host_is_ours():
            self._send(403, {"error": "Forbidden"})
        elif self._route() == "/health":
            self._send(200, self.server.model.health(self.server.queue_length()))
        else:
            self._send(404, {"error": "Not found"})

    def do_POST(self):
        route = self._route()
        if self.headers.get("Origin") is not None or not self._host_is_ours():
            self._send(403, {"error": "Forbidden"})
            return
        if route == "/shutdown":
            _shutdown_soon()
            self._send(200, {"status": "shutting_down"})
            return
        if route not in ("/cancel", "/token-count", "/analyze"):
            self._send(404, {"error": "Not found"})
            return
        try:
            body = self._read_body()
        except RequestRefused as refusal:
            self._send(refusal.status, {"error": str(refusal)})
            self.close_connection = True
            return
        if route == "/cancel":
            self._send(200, {"status": "cancelling", "phase": self.server.model.cancel()})
            return
        try:
            self._work(route, body)
        except Exception as error:
            self._send(500, {"error": "Local AI request failed: %s" % self.server.model.sanitize_detail(str(error))})

    def _work(self, route, body):
        unavailable = self.server.model.unavailable()
        if unavailable is not None:
            self._send(503, unavailable)
            return
        try:
            request = json.loads(body)
        except ValueError:
            self._send(400, {"error": "Invalid JSON"})
            return
        if not isinstance(request, dict):
            self._send(400, {"error": "Invalid JSON"})
            return
        prompt = request.get("prompt") or ""
        if not isinstance(prompt, str):
            prompt = str(prompt)
        if not prompt:
            self._send(400, {"error": "No prompt provided"})
            return
        # The model serves one request at a time; the others wait in a bounded queue, and one past it is told so.
        if not self.server.enter_queue(self.request):
            self._send(
                503,
                {"error": BUSY_ERROR, "error_code": "local_server_busy", "status": "busy"},
                (("Retry-After", str(BUSY_RETRY_SECONDS)),),
            )
            return
        try:
            if not self.server.turns.wait_for_turn(self.request):
                # The client hung up while it waited: nobody wants the answer, and the model never sees it.
                self.close_connection = True
                return
            try:
                status, answer = self.server.model.use_model(route, request, prompt)
            finally:
                self.server.turns.pass_on()
        finally:
            self.server.leave_queue(self.request)
        self._send(status, answer)


class ModelTurns:
    """The turns at the model of the requests in its queue: one request at a time, in the order they asked.

    A request that waits for its turn watches its client's connection meanwhile, so one whose client hung up
    leaves without ever reaching the model. The turn is handed from one request straight to the next one waiting,
    each waiter woken through a socket pair of its own; nothing waits on a timer.
    """

    def __init__(self):
        self._lock = threading.Lock()
        self._taken = False  # a request holds the turn (guarded by _lock)
        self._waiting = []  # the waiters' wake sockets, first come first (guarded by _lock)

    def wait_for_turn(self, connection):
        """Waits until the turn is this request's (True), or until its client hangs up (False, no turn held)."""
        with self._lock:
            if not self._taken and not self._waiting:
                self._taken = True
                return True
            wake, waker = socket.socketpair()
            self._waiting.append(waker)
        watch = selectors.DefaultSelector()
        try:
            watch.register(wake, selectors.EVENT_READ)
            try:
                watch.register(connection, selectors.EVENT_READ)
                hung_up = False
            except (OSError, ValueError):  # the connection was shut meanwhile: its client is gone
                hung_up = True
            while not hung_up:
                ready = [key.fileobj for key, _ in watch.select()]
                if wake in ready:
                    return True
                hung_up = _client_hung_up(connection)
                if not hung_up:
                    # More bytes from a client that waits (a pipelined request): it is no longer watched.
                    watch.unregister(connection)
            with self._lock:
                if waker in self._waiting:
                    self._waiting.remove(waker)
                    return False
            # The turn came at the same moment: it goes on to the next request.
            self.pass_on()
            return False
        finally:
            watch.close()
            wake.close()
            waker.close()

    def pass_on(self):
        """Ends the current turn: the request that has waited longest gets it, else the model is free."""
        with self._lock:
            if not self._waiting:
                self._taken = False
                return
            waker = self._waiting.pop(0)
            try:
                waker.send(b"\0")
            except OSError:  # cannot happen while the waiter holds its end; the turn is still handed over
                pass


def _client_hung_up(connection):
    """Whether the peer of a connection found readable has closed it (or reset it)."""
    try:
        return connection.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


class Server(ThreadingHTTPServer):
    daemon_threads = True  # SO_REUSEADDR stays on: a restarted server binds while old connections linger
    request_queue_size = 64

    def __init__(self, address, handler, model):
        super().__init__(address, handler)
        self.model = model  # what answers for the model (see the module's description)
        # The system hands a connection over once its first bytes have arrived (a silent one after a second).
        try:
            self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT, 1)
        except (AttributeError, OSError):
            pass
        self._connections_lock = threading.Lock()
        # open connection -> [the time it was accepted, its stage, whether its whole head had arrived when it was
        # accepted]; oldest first
        self._connections = {}
        self._queued = 0  # requests in the model's queue (guarded by _connections_lock)
        self.turns = ModelTurns()  # who of the queue is at the model

    # QUEUED: a whole request for the model, waiting for it or using it; it counts against MAX_QUEUED only.
    READING_HEAD, READING_BODY, WORKING, QUEUED = "head", "body", "working", "queued"

    def process_request(self, request, client_address):
        # The newcomer is looked at before anything is decided: past the limit, one that is still reading its
        # request makes room (or the newcomer is closed), and one at work never does.
        now = time.monotonic()
        arrived = self._head_arrived(request)
        with self._connections_lock:
            if sum(1 for _, at, _ in self._connections.values() if at != self.QUEUED) >= MAX_CONNECTIONS:
                leaving = self._making_room(arrived, now)
                if leaving is None:
                    self._close(request)
                    return
                del self._connections[leaving]
                self._end(leaving)
            self._connections[request] = [now, self.READING_HEAD, arrived]
        super().process_request(request, client_address)

    def _making_room(self, newcomer_head_arrived, now):
        """The connection that makes room for a newcomer, or None. The oldest one still without its head goes
        first, then the oldest one still reading its body. Once older than GRACE_SECONDS either makes room for any
        newcomer; while younger, only for a newcomer whose head has arrived, so a flood of silent connections
        cannot push out a request between its connect and its head, and bodies that trickle hold no place that a
        whole request (a /health or a /cancel above all) needs. A young one whose whole head had arrived when it
        was accepted is only waiting for its thread to read it, and keeps its place."""
        for stage in (self.READING_HEAD, self.READING_BODY):
            for connection, (accepted, at, head_arrived) in self._connections.items():  # the oldest first
                if at != stage:
                    continue
                if now - accepted >= GRACE_SECONDS:
                    return connection
                if not newcomer_head_arrived:
                    break  # the oldest of this stage is young, so are the others
                if stage == self.READING_BODY or not head_arrived:
                    return connection
        return None

    @staticmethod
    def _head_arrived(request):
        """Whether the whole head of a connection just accepted (still blocking, without a time limit, so the peek
        never waits) is in the system's buffer."""
        try:
            waiting = request.recv(65536, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        except OSError:
            return False
        return b"\r\n\r\n" in waiting or b"\n\n" in waiting

    def enter_queue(self, request):
        """Takes a place in the model's queue for `request`; False when all MAX_QUEUED places are taken."""
        with self._connections_lock:
            if self._queued >= MAX_QUEUED:
                return False
            self._queued += 1
            if request in self._connections:
                self._connections[request][1] = self.QUEUED
            return True

    def queue_length(self):
        with self._connections_lock:
            return self._queued

    def leave_queue(self, request):
        with self._connections_lock:
            self._queued -= 1
            if request in self._connections and self._connections[request][1] == self.QUEUED:
                self._connections[request][1] = self.WORKING

    def move_to(self, request, stage):
        with self._connections_lock:
            if request in self._connections:
                self._connections[request][1] = stage

    def drop_at(self, request, stage):
        """Ends a connection that is still at `stage` (its own thread then closes it)."""
        with self._connections_lock:
            if request not in self._connections or self._connections[request][1] != stage:
                return
            del self._connections[request]
        self._end(request)

    def shutdown_request(self, request):
        with self._connections_lock:
            self._connections.pop(request, None)
        super().shutdown_request(request)

    @staticmethod
    def _end(request):
        try:
            request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    @staticmethod
    def _close(request):
        try:
            request.close()
        except OSError:
            pass


def listen(port, model):
    """The server on HOST:`port`, answering for `model`; raises OSError when the port cannot be had."""
    global _port
    _port = port
    return Server((HOST, port), Handler, model)
