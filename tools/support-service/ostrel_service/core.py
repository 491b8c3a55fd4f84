"""Core of the local support service: servers, TLS, routing, request log,
scripted replies and the control interface.

Route modules (routes_*.py in this package) are found at start and each one's
register(router, service) adds its routes; nothing here names a route of
the device or controller API.
"""
import base64
import email.utils
import http.server
import importlib
import json
import os
import pkgutil
import re
import secrets
import select
import socket
import ssl
import sys
import threading
import time
import traceback
from typing import Any, Callable, Dict, List, Optional, Tuple
from urllib.parse import parse_qs, urlsplit

from . import tls
from .model import Model, ServiceClock

MAX_REQUEST_BODY = 16 * 1024 * 1024
MAX_STALL_SECONDS = 120.0


# --- replies -------------------------------------------------------------------


class Reply:
    """What a handler answers. headers are (name, value) pairs in order;
    values are str (sent as Latin-1) or bytes (sent as they are)."""

    def __init__(self, status: int = 200, body: bytes = b"",
                 headers: Optional[List[Tuple[str, Any]]] = None):
        self.status = status
        self.body = body
        self.headers = list(headers or [])
        # Set by scripted replies only:
        self.date: Optional[Any] = None  # explicit Date value (str or bytes)
        self.date_skew: float = 0.0
        self.omit_date = False
        self.delay_head = 0.0
        self.stall = False  # never answer
        self.drop = False  # close the connection without answering
        self.body_stall_after: Optional[int] = None
        self.body_close_after: Optional[int] = None
        self.omit_content_length = False
        self.close = False

    def header(self, name: str) -> Optional[Any]:
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def set_header(self, name: str, value: Any):
        self.headers = [(n, v) for n, v in self.headers if n.lower() != name.lower()]
        self.headers.append((name, value))


def json_bytes(doc: Any) -> bytes:
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def json_reply(doc: Any, status: int = 200, headers=None) -> Reply:
    r = Reply(status, json_bytes(doc), headers)
    r.set_header("Content-Type", "application/json")
    return r


def error_reply(status: int, code: str, message: str = "") -> Reply:
    doc = {"error": code}
    if message:
        doc["message"] = message
    return json_reply(doc, status)


def empty_reply(status: int = 204) -> Reply:
    return Reply(status)


# --- routing -------------------------------------------------------------------


class RequestContext:
    """One received request as a handler sees it."""

    def __init__(self, service, method, target, headers, body, scheme, params, connection_id):
        self.service = service
        self.model: Model = service.model
        self.method = method
        self.target = target  # path with query, as received
        parts = urlsplit(target)
        self.path = parts.path
        self.raw_query = parts.query
        self.query = parse_qs(parts.query, keep_blank_values=True)
        self.headers = headers  # list of (name, value)
        self.body = body
        self.scheme = scheme
        self.params = params  # {name} parts of the route template
        self.connection_id = connection_id

    def header(self, name: str) -> Optional[str]:
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def query_one(self, name: str) -> Optional[str]:
        """The single value of a query parameter; None when absent or repeated."""
        values = self.query.get(name)
        if values is None or len(values) != 1:
            return None
        return values[0]

    def json(self) -> Any:
        """The body as JSON; raises BadRequest when it is not."""
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise BadRequest(f"body is not JSON: {e}")

    def bearer_device(self):
        """The unexpired device token in the Authorization header, or raise Unauthorized."""
        tok = self.model.device_for_bearer(self.header("Authorization"))
        if tok is None:
            raise Unauthorized()
        return tok


class HandlerError(Exception):
    status = 500
    code = "internal"

    def reply(self) -> Reply:
        return error_reply(self.status, self.code, str(self))


class BadRequest(HandlerError):
    status = 400
    code = "bad_request"


class Unauthorized(HandlerError):
    status = 401
    code = "unauthorized"


class Forbidden(HandlerError):
    status = 403
    code = "forbidden"


class NotFound(HandlerError):
    status = 404
    code = "not_found"


Handler = Callable[[RequestContext], Reply]


class Router:
    """Routes by method and path template; "{name}" matches one path segment."""

    def __init__(self):
        self._routes: List[Tuple[str, re.Pattern, Handler]] = []
        self._control: List[Tuple[str, re.Pattern, Handler]] = []

    @staticmethod
    def _compile(template: str) -> re.Pattern:
        out, pos = "", 0
        for m in re.finditer(r"\{([A-Za-z_][A-Za-z0-9_]*)\}", template):
            out += re.escape(template[pos:m.start()]) + f"(?P<{m.group(1)}>[^/]+)"
            pos = m.end()
        out += re.escape(template[pos:])
        return re.compile(out + r"\Z")

    def add(self, method: str, template: str, handler: Handler):
        """A route of the service ports (https and http)."""
        self._routes.append((method.upper(), self._compile(template), handler))

    def add_control(self, method: str, template: str, handler: Handler):
        """A route of the control port, below /control/."""
        self._control.append((method.upper(), self._compile(template), handler))

    @staticmethod
    def _match(table, method, path):
        allowed = []
        for m, pattern, handler in table:
            found = pattern.match(path)
            if found:
                if m == method or m == "*":
                    return handler, found.groupdict(), []
                allowed.append(m)
        return None, {}, allowed

    def match(self, method, path, control=False):
        return self._match(self._control if control else self._routes, method, path)


def load_route_modules(router: Router, service) -> List[str]:
    """Imports every routes_*.py of this package and calls its register()."""
    names = []
    package = __name__.rsplit(".", 1)[0]
    folder = os.path.dirname(__file__)
    for info in sorted(pkgutil.iter_modules([folder]), key=lambda i: i.name):
        if info.name.startswith("routes_"):
            module = importlib.import_module(f"{package}.{info.name}")
            module.register(router, service)
            names.append(info.name)
    return names


# --- scripted replies ------------------------------------------------------------


class Script:
    """A scripted reply for requests that match method and path.

    With status, a body, stall, drop or redirect it replaces the route's
    reply; otherwise it decorates the route's reply (headers, Date, delay)."""

    REPLACING = ("status", "body", "body_base64", "body_json", "body_size", "stall", "drop",
                 "redirect")

    def __init__(self, script_id: int, spec: Dict[str, Any]):
        self.id = script_id
        self.spec = spec
        self.method = spec.get("method", "*").upper()
        if "path" in spec:
            self.pattern = re.compile(re.escape(spec["path"]) + r"\Z")
        elif "path_regex" in spec:
            self.pattern = re.compile(spec["path_regex"] + r"\Z")
        else:
            raise BadRequest("a script needs path or path_regex")
        self.query = spec.get("query")  # exact raw query, or None for any
        times = spec.get("times", 1)
        self.remaining: Optional[int] = None if times is None else int(times)
        self.used = 0

    def matches(self, method: str, path: str, raw_query: str) -> bool:
        if self.method not in ("*", method):
            return False
        if self.query is not None and self.query != raw_query:
            return False
        return self.pattern.match(path) is not None

    def replaces(self) -> bool:
        return any(k in self.spec for k in self.REPLACING)

    def body(self) -> bytes:
        s = self.spec
        if "body_base64" in s:
            body = base64.b64decode(s["body_base64"])
        elif "body_json" in s:
            body = json_bytes(s["body_json"])
        elif "body" in s:
            body = s["body"].encode("utf-8")
        elif "body_size" in s:
            fill = s.get("body_fill", "a").encode("latin-1")
            n = int(s["body_size"])
            body = (fill * (n // len(fill) + 1))[:n]
        else:
            body = b""
        if "pad_to" in s:
            # JSON allows trailing white space: pads a document to an exact size.
            n = int(s["pad_to"])
            body = body + b" " * max(0, n - len(body))
        return body

    def apply(self, reply: Optional[Reply]) -> Reply:
        s = self.spec
        if self.replaces() or reply is None:
            if "redirect" in s:
                reply = Reply(int(s.get("status", 302)))
                reply.set_header("Location", s["redirect"])
            else:
                reply = Reply(int(s.get("status", 200)), self.body())
            if "content_type" in s:
                reply.set_header("Content-Type", s["content_type"])
            elif "body_json" in s:
                reply.set_header("Content-Type", "application/json")
        elif "pad_to" in s:
            # Decorating: pads the route's own document to an exact size.
            reply.body = reply.body + b" " * max(0, int(s["pad_to"]) - len(reply.body))
        headers = s.get("headers", [])
        if isinstance(headers, dict):
            headers = list(headers.items())
        for name, value in headers:
            reply.set_header(name, value.encode("latin-1") if isinstance(value, str) else value)
        if "headers_base64" in s:
            for name, value in s["headers_base64"]:
                reply.set_header(name, base64.b64decode(value))
        if "retry_after" in s:
            reply.set_header("Retry-After", str(s["retry_after"]))
        if "date" in s:
            if s["date"] is None:
                reply.omit_date = True
            else:
                reply.date = s["date"]
        reply.date_skew = float(s.get("date_skew", 0))
        reply.delay_head = float(s.get("delay_ms", 0)) / 1000.0
        reply.stall = bool(s.get("stall", False))
        reply.drop = bool(s.get("drop", False))
        reply.body_stall_after = s.get("body_stall_after")
        reply.body_close_after = s.get("body_close_after")
        reply.omit_content_length = bool(s.get("omit_content_length", False))
        reply.close = bool(s.get("close", False))
        return reply

    def describe(self):
        return dict(self.spec, id=self.id, remaining=self.remaining, used=self.used)


# --- HTTP plumbing ----------------------------------------------------------------


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ostrel-support-service"
    sys_version = ""
    timeout = 60  # idle keep-alive connections close after this
    disable_nagle_algorithm = True  # small replies go out at once

    def log_message(self, fmt, *args):  # the request log replaces access logging
        if self.server.service.verbose:
            sys.stderr.write("support-service: " + (fmt % args) + "\n")

    def setup(self):
        super().setup()
        self.connection_id = self.server.service.next_connection_id()

    def handle(self):
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError, socket.timeout, OSError):
            pass  # a client that gives up or fails TLS is not the service's failure

    def _read_body(self) -> Optional[bytes]:
        te = self.headers.get("Transfer-Encoding")
        if te is not None and te.lower() == "chunked":
            chunks, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > MAX_REQUEST_BODY:
                    return None
                chunks.append(self.rfile.read(size))
                self.rfile.readline(16)
            return b"".join(chunks)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        n = int(length)
        if n < 0 or n > MAX_REQUEST_BODY:
            return None
        return self.rfile.read(n)

    def _dispatch(self):
        service = self.server.service
        try:
            body = self._read_body()
        except ValueError:
            body = None
        if body is None:
            self.close_connection = True
            self._write(Reply(413 if body is None else 400), service)
            return
        headers = list(self.headers.items())
        if self.server.is_control:
            reply = service.handle_control(self, self.command, self.path, headers, body)
        else:
            reply = service.handle_request(self, self.command, self.path, headers, body)
        self._write(reply, service)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _dispatch

    def _sleep(self, seconds: float) -> bool:
        """Waits; True when the service is stopping."""
        return self.server.service.stopping.wait(seconds)

    def _stall(self, seconds: float):
        """Holds the connection, answering nothing, until the client goes
        away, the service stops or the time is up. What the client sends
        meanwhile is read and dropped (the connection closes afterwards)."""
        deadline = time.monotonic() + seconds
        stop = self.server.service.stopping
        conn = self.connection
        while not stop.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                readable, _, _ = select.select([conn], [], [], min(left, 0.05))
                if readable:
                    previous = conn.gettimeout()
                    conn.setblocking(False)
                    try:
                        if not conn.recv(4096):
                            return  # end of stream
                    except (ssl.SSLWantReadError, BlockingIOError):
                        pass
                    finally:
                        conn.settimeout(previous)
            except (OSError, ValueError, ssl.SSLError):
                return

    def _write(self, reply: Reply, service):
        if reply.delay_head > 0 and self._sleep(reply.delay_head):
            self.close_connection = True
            return
        if reply.stall:
            self._stall(MAX_STALL_SECONDS)
            self.close_connection = True
            return
        if reply.drop:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        reason = http.server.BaseHTTPRequestHandler.responses.get(reply.status, ("Status",))[0]
        head = [f"HTTP/1.1 {reply.status} {reason}\r\n".encode("latin-1")]

        def add(name, value):
            if isinstance(value, str):
                value = value.encode("latin-1")
            head.append(name.encode("latin-1") + b": " + value + b"\r\n")

        if not reply.omit_date:
            if reply.date is not None:
                add("Date", reply.date)
            else:
                add("Date", email.utils.formatdate(service.clock.now() + reply.date_skew,
                                                   usegmt=True))
        names = {n.lower() for n, _ in reply.headers}
        for name, value in reply.headers:
            add(name, value)
        # 1xx, 204 and 304 replies have no body; HEAD gets the head alone.
        bodiless = reply.status < 200 or reply.status in (204, 304)
        body = b"" if bodiless or self.command == "HEAD" else reply.body
        if reply.omit_content_length:
            reply.close = True
        elif "content-length" not in names and not bodiless:
            add("Content-Length", str(len(reply.body)))
        if reply.close or self.close_connection:
            self.close_connection = True
            add("Connection", "close")
        head.append(b"\r\n")
        try:
            if reply.body_stall_after is None and reply.body_close_after is None:
                self.wfile.write(b"".join(head) + body)
                self.wfile.flush()
                return
            self.wfile.write(b"".join(head))
            if reply.body_stall_after is not None:
                self.wfile.write(body[:int(reply.body_stall_after)])
                self.wfile.flush()
                self._stall(MAX_STALL_SECONDS)
                self.close_connection = True
                return
            if reply.body_close_after is not None:
                self.wfile.write(body[:int(reply.body_close_after)])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
        except (OSError, ssl.SSLError):
            self.close_connection = True


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, service, scheme, ssl_context=None, is_control=False):
        self.service = service
        self.scheme = scheme
        self.is_control = is_control
        self.ssl_context = ssl_context
        super().__init__(address, _Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.ssl_context is not None:
            # The handshake runs in the connection's own thread, on first read,
            # so a client that never finishes it holds up nobody else.
            sock = self.ssl_context.wrap_socket(sock, server_side=True,
                                                do_handshake_on_connect=False)
        return sock, addr

    def verify_request(self, request, client_address):
        # Loopback only, whatever address was bound.
        return client_address[0].startswith("127.") or client_address[0] == "::1"

    def handle_error(self, request, client_address):
        if self.service.verbose:
            traceback.print_exc()


# --- the service --------------------------------------------------------------------


class Service:
    def __init__(self, work_dir: str, https_port: int = 0, http_port: int = 0,
                 control_port: int = 0, lease_key_path: Optional[str] = None,
                 device_token_prefix: str = "dvt_", guest_ticket_prefix: str = "gst_",
                 host: str = "127.0.0.1", verbose: bool = False):
        self.work_dir = work_dir
        self.verbose = verbose
        self.clock = ServiceClock()
        self.model = Model(self.clock, lease_key_path, device_token_prefix, guest_ticket_prefix)
        self.control_token = secrets.token_urlsafe(32)
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._log: List[Dict[str, Any]] = []
        self._scripts: List[Script] = []
        self._next_ids = {"request": 1, "script": 1, "connection": 1}
        self.router = Router()
        self._register_control_routes()
        self.route_modules = load_route_modules(self.router, self)

        self.pki = tls.make_test_pki(os.path.join(work_dir, "tls"))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(self.pki["server_cert"], self.pki["server_key"])
        ctx.set_alpn_protocols(["http/1.1"])
        self._servers = [
            _Server((host, https_port), self, "https", ssl_context=ctx),
            _Server((host, http_port), self, "http"),
            _Server((host, control_port), self, "http", is_control=True),
        ]
        self._threads: List[threading.Thread] = []

    # ids and bookkeeping
    def _next(self, kind: str) -> int:
        with self._lock:
            n = self._next_ids[kind]
            self._next_ids[kind] = n + 1
            return n

    def next_connection_id(self) -> int:
        return self._next("connection")

    def origin(self, index: int) -> str:
        host, port = self._servers[index].server_address[:2]
        return f"{self._servers[index].scheme}://{host}:{port}/"

    def state(self) -> Dict[str, Any]:
        return {
            "pid": os.getpid(),
            "https_origin": self.origin(0),
            "http_origin": self.origin(1),
            "https_port": self._servers[0].server_address[1],
            "http_port": self._servers[1].server_address[1],
            "control_url": self.origin(2) + "control/",
            "control_token": self.control_token,
            "ca_file": self.pki["ca_file"],
            "untrusted_ca_file": self.pki["untrusted_ca_file"],
            "lease_public_key": self.model.lease_public_key,
            "device_token_prefix": self.model.device_token_prefix,
            "guest_ticket_prefix": self.model.guest_ticket_prefix,
            "route_modules": self.route_modules,
        }

    # lifecycle
    def start(self):
        for srv in self._servers:
            t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.1},
                                 name=f"serve-{srv.server_address[1]}", daemon=True)
            t.start()
            self._threads.append(t)

    def request_stop(self):
        self.stopping.set()

    def stop(self):
        self.stopping.set()
        for srv in self._servers:
            srv.shutdown()
        for srv in self._servers:
            srv.server_close()
        for t in self._threads:
            t.join(timeout=5)

    # service requests
    def handle_request(self, handler, method, target, headers, body) -> Reply:
        server = handler.server
        parts = urlsplit(target)
        entry = {
            "id": self._next("request"),
            "time": time.time(),
            "scheme": server.scheme,
            "method": method,
            "target": target,
            "path": parts.path,
            "query": parts.query,
            "headers": [[n, v] for n, v in headers],
            "body_base64": base64.b64encode(body).decode("ascii"),
            "connection": handler.connection_id,
            "client_port": handler.client_address[1],
        }
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body"] = None
        script = self._take_script(method, parts.path, parts.query)
        entry["script"] = script.id if script else None
        with self._lock:
            self._log.append(entry)
        if script is not None and script.replaces():
            return script.apply(None)
        reply = self._route(method, target, headers, body, server.scheme, handler)
        if script is not None:
            reply = script.apply(reply)
        return reply

    def _route(self, method, target, headers, body, scheme, handler, control=False) -> Reply:
        path = urlsplit(target).path
        if control:
            path = path[len("/control"):] if path.startswith("/control/") else None
            if path is None:
                return error_reply(404, "not_found")
        fn, params, allowed = self.router.match(method, path, control)
        if fn is None:
            if allowed:
                return Reply(405, b"", [("Allow", ", ".join(sorted(set(allowed))))])
            return error_reply(404, "not_found")
        ctx = RequestContext(self, method, target, headers, body, scheme, params,
                             handler.connection_id)
        try:
            reply = fn(ctx)
            return reply if reply is not None else empty_reply()
        except HandlerError as e:
            return e.reply()
        except Exception as e:  # a bug in a route: show it, answer 500
            traceback.print_exc()
            return error_reply(500, "internal", f"{type(e).__name__}: {e}")

    def _take_script(self, method, path, query) -> Optional[Script]:
        with self._lock:
            for s in self._scripts:
                if s.matches(method, path, query):
                    s.used += 1
                    if s.remaining is not None:
                        s.remaining -= 1
                        if s.remaining <= 0:
                            self._scripts.remove(s)
                    return s
        return None

    # control requests
    def handle_control(self, handler, method, target, headers, body) -> Reply:
        auth = None
        for n, v in headers:
            if n.lower() == "authorization":
                auth = v
        if not secrets.compare_digest((auth or "").encode(),
                                      f"Bearer {self.control_token}".encode()):
            return error_reply(401, "unauthorized")
        return self._route(method, target, headers, body, "control", handler, control=True)

    def add_script(self, spec: Dict[str, Any]) -> Script:
        script = Script(self._next("script"), spec)
        with self._lock:
            self._scripts.append(script)
        return script

    def clear_scripts(self):
        with self._lock:
            self._scripts.clear()

    def request_log(self, since: int = 0) -> List[Dict[str, Any]]:
        with self._lock:
            return [e for e in self._log if e["id"] > since]

    def clear_log(self):
        with self._lock:
            self._log.clear()

    def reset(self):
        self.clear_scripts()
        self.clear_log()
        self.clock.set_skew(0)
        self.model.reset()

    def _register_control_routes(self):
        r = self.router

        def state(ctx):
            return json_reply(self.state())

        def script(ctx):
            spec = ctx.json()
            specs = spec if isinstance(spec, list) else [spec]
            made = [self.add_script(s).id for s in specs]
            return json_reply({"ids": made})

        def scripts(ctx):
            with self._lock:
                return json_reply({"scripts": [s.describe() for s in self._scripts]})

        def clear_scripts(ctx):
            self.clear_scripts()
            return json_reply({})

        def log(ctx):
            since = ctx.query_one("since")
            return json_reply({"requests": self.request_log(int(since) if since else 0)})

        def clear_log(ctx):
            self.clear_log()
            return json_reply({})

        def reset(ctx):
            self.reset()
            return json_reply({})

        def seed(ctx):
            doc = ctx.json()
            try:
                return json_reply(self.model.seed(doc))
            except (KeyError, TypeError, ValueError) as e:
                raise BadRequest(f"seed refused: {e!r}")

        def model(ctx):
            return json_reply(self.model.dump())

        def clock(ctx):
            if ctx.method == "POST":
                self.clock.set_skew(float(ctx.json().get("skew_seconds", 0)))
            return json_reply({"skew_seconds": self.clock.skew(), "now": self.clock.now()})

        def shutdown(ctx):
            self.request_stop()
            return json_reply({})

        r.add_control("GET", "/state", state)
        r.add_control("POST", "/script", script)
        r.add_control("GET", "/scripts", scripts)
        r.add_control("POST", "/scripts/clear", clear_scripts)
        r.add_control("GET", "/log", log)
        r.add_control("POST", "/log/clear", clear_log)
        r.add_control("POST", "/reset", reset)
        r.add_control("POST", "/seed", seed)
        r.add_control("GET", "/model", model)
        r.add_control("GET", "/clock", clock)
        r.add_control("POST", "/clock", clock)
        r.add_control("POST", "/shutdown", shutdown)


def write_state_file(path: str, state: Dict[str, Any]):
    """Writes the state document atomically (readers never see half of it)."""
    tmp = f"{path}.tmp{os.getpid()}"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(state, f, indent=2)
        f.write("\n")
    os.replace(tmp, path)
