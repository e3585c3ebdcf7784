"""The service frame seen from outside: start-up settings and their defaults,
fatal start-up paths, shutdown on signals, the health endpoint, unmatched
routes, trailing-slash redirects, placeholders, the access log and the
request body limit."""

import json
import re
import signal
import socket
import struct
import threading
import uuid

import pytest
import requests

from conftest import (auth_headers, free_port, port_open, register,
                      requires_disposable_host, wait_for)

RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$")
JSON_TYPE = "application/json; charset=utf-8"


def can_bind(port, host="0.0.0.0"):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, port))
            return True
        except OSError:
            return False


def fatal_entry(svc):
    """Waits for a start-up failure and gives its last process log entry."""
    assert svc.wait() == 1, svc.stdout()
    entries = svc.log_entries()
    assert entries, svc.stdout()
    last = entries[-1]
    assert list(last) == ["level", "msg", "time"]
    assert last["level"] == "fatal"
    assert RFC3339.match(last["time"]), last["time"]
    return last


# --- configuration ----------------------------------------------------------


class FakePostgres:
    """Listens like a PostgreSQL server, records what the client asks for in
    its start-up packet and the password it sends, then refuses the login."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(8)
        self.ssl_requested = False
        self.params = None
        self.password_sent = None
        threading.Thread(target=self._serve, daemon=True).start()

    def _read(self, conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                try:
                    self._session(conn)
                except (EOFError, OSError):
                    pass

    def _session(self, conn):
        length, code = struct.unpack("!ii", self._read(conn, 8))
        while code in (80877103, 80877104):  # SSL or GSS encryption request
            self.ssl_requested |= code == 80877103
            conn.sendall(b"N")
            length, code = struct.unpack("!ii", self._read(conn, 8))
        fields = self._read(conn, length - 8).split(b"\0")
        self.params = {k.decode(): v.decode() for k, v in zip(fields[0::2], fields[1::2]) if k}
        conn.sendall(b"R" + struct.pack("!ii", 8, 3))  # ask for a clear-text password
        conn.settimeout(5)
        try:
            kind = self._read(conn, 1)
            if kind == b"p":
                (n,) = struct.unpack("!i", self._read(conn, 4))
                self.password_sent = self._read(conn, n - 4).rstrip(b"\0").decode()
        except (EOFError, OSError):
            pass
        text = b"SFATAL\0C28P01\0Mfake server refuses\0\0"
        conn.sendall(b"E" + struct.pack("!i", len(text) + 4) + text)

    def close(self):
        self.sock.close()


# The defaults point at localhost:5432, where a developer's own PostgreSQL
# may listen.
@requires_disposable_host
def test_database_defaults_with_only_jwt_secret(service):
    if port_open(5432):
        pytest.skip("something already listens on localhost:5432")
    fake = FakePostgres(5432)
    try:
        svc = service(env={k: None for k in ("DB_HOST", "DB_PORT", "DB_USER", "DB_NAME",
                                             "DB_SSLMODE", "SERVER_HOST", "SERVER_MODE")},
                      wait=False)
        entry = fatal_entry(svc)
    finally:
        fake.close()
    assert entry["msg"].startswith("Failed to connect to database failed to ping database: ")
    assert fake.params["user"] == "kelmo_user"
    assert fake.params["database"] == "kelmo_brel"
    assert not fake.ssl_requested
    # An empty password is never sent: the client gives up before.
    assert not fake.password_sent


# The default port 8080 is one that other software on a developer's machine
# often holds.
@requires_disposable_host
@pytest.mark.parametrize("port_setting", [None, ""], ids=["unset", "empty"])
def test_server_port_defaults_to_8080_on_all_addresses(service, port_setting):
    if not can_bind(8080):
        pytest.skip("port 8080 is in use")
    svc = service(env={"SERVER_PORT": port_setting, "SERVER_HOST": None})
    assert svc.port == 8080
    assert requests.get("http://127.0.0.1:8080/health", timeout=30).status_code == 200
    assert "Starting HTTP server on 8080" in [e["msg"] for e in svc.log_entries()]


def test_start_up_failures_are_fatal(service):
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    busy_port = taken.getsockname()[1]
    cases = [
        # (environment changes, .env text, expected message start, texts it names)
        ({"JWT_SECRET": None}, None, "Failed to load config ", ["JWT_SECRET"]),
        ({"JWT_SECRET": ""}, "JWT_SECRET=from-the-file\n", "Failed to load config ",
         ["JWT_SECRET"]),
        ({"JWT_SECRET": None}, "JWT_SECRET=from-the-file\nno separator on this line\n",
         "Failed to load config ", ["JWT_SECRET"]),
        ({"SERVER_MODE": "production"}, None, "Failed to load config ",
         ["production", "debug", "release", "test"]),
        ({"TRUSTED_PROXIES": "10.0.0.0/8,proxy.example"}, None, "Failed to load config ",
         ["proxy.example"]),
        ({"TRUSTED_PROXIES": "10.0.0.0/33"}, None, "Failed to load config ",
         ["10.0.0.0/33"]),
        ({"DB_PORT": str(free_port())}, None,
         "Failed to connect to database failed to ping database: ", []),
        ({"SERVER_PORT": str(busy_port)}, None, "Failed to start server ", []),
    ]
    try:
        for env, dotenv, message, named in cases:
            svc = service(env=env, files={".env": dotenv} if dotenv else None, wait=False)
            entry = fatal_entry(svc)
            assert entry["msg"].startswith(message), (env, entry)
            for text in named:
                assert text in entry["msg"], (env, entry)
            if message.startswith("Failed to start server"):
                messages = [e["msg"] for e in svc.log_entries()]
                assert messages[-2] == f"Starting HTTP server on {busy_port}"
    finally:
        taken.close()


@pytest.mark.parametrize("dotenv", [
    "JWT_SECRET=from-the-file\n",
    "# settings\n\n  export JWT_SECRET = 'from the file'   # trailing comment\r\n",
    "JWT_SECRET: \"a#b\"\n",
])
def test_dotenv_completes_the_environment(service, dotenv):
    svc = service(env={"JWT_SECRET": None}, files={".env": dotenv})
    assert svc.get("/health").status_code == 200


def test_dotenv_export_with_quoted_hash_is_taken_whole(service):
    # The port text is not a port, so the service logs it and stops.
    svc = service(env={"SERVER_PORT": None},
                  files={".env": 'export SERVER_PORT = "12345#tail"\n'}, wait=False)
    entry = fatal_entry(svc)
    assert entry["msg"].startswith("Failed to start server ")
    assert "Starting HTTP server on 12345#tail" in [e["msg"] for e in svc.log_entries()]


# --- shutdown ---------------------------------------------------------------


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT], ids=["term", "int"])
def test_signal_shuts_down_with_two_lines(service, sig):
    svc = service()
    assert svc.stop(sig) == 0
    entries = svc.log_entries()
    assert [(e["level"], e["msg"]) for e in entries] == [
        ("info", f"Starting HTTP server on {svc.port}"),
        ("info", "Shutting down server..."),
        ("info", "Server exited"),
    ]
    assert all(list(e) == ["level", "msg", "time"] for e in entries)
    assert svc.stdout().count("\n") == 3


# --- HTTP surface -----------------------------------------------------------


def test_health(api):
    r = api.get("/health")
    assert r.status_code == 200
    assert r.headers["Content-Type"] == JSON_TYPE
    assert r.content == b'{"service":"kelmo-brel-core","status":"ok"}'


@pytest.mark.parametrize("method,path", [
    ("DELETE", "/api/items"),
    ("GET", "/api"),
    ("GET", "/"),
    ("PUT", "/health"),
    ("HEAD", "/health"),
    ("OPTIONS", "/health"),
    ("OPTIONS", "/api/items"),
    ("GET", "/Health"),
])
def test_unmatched_route_is_plain_404(api, method, path):
    r = api.request(method, path)
    assert r.status_code == 404
    assert r.headers["Content-Type"] == "text/plain"
    assert "Allow" not in r.headers
    if method != "HEAD":
        assert r.content == b"404 page not found"


@pytest.mark.parametrize("method,path,status,location", [
    ("GET", "/api/locations/", 301, "/api/locations"),
    ("GET", "/api/locations/?name=a%20b&x=1", 301, "/api/locations?name=a%20b&x=1"),
    ("GET", "/health/", 301, "/health"),
    ("POST", "/api/items/", 307, "/api/items"),
    ("POST", "/api/items/?a=1", 307, "/api/items?a=1"),
    ("DELETE", "/api/locations/0b1f2a4e-6c1d-4f55-9a53-1c2f3e4d5a6b/", 307,
     "/api/locations/0b1f2a4e-6c1d-4f55-9a53-1c2f3e4d5a6b"),
])
def test_trailing_slash_redirect(api, method, path, status, location):
    r = api.request(method, path)
    assert r.status_code == status
    assert r.headers["Location"] == location
    if method == "GET":
        assert r.headers["Content-Type"] == "text/html; charset=utf-8"
        assert "Moved Permanently" in r.text


# The token is checked before anything else: the path's id, the body.
@pytest.mark.parametrize("method,path,with_token", [
    ("GET", "/api/templates", 200),
    ("POST", "/api/templates/some-template/apply", 400),
])
def test_template_routes_sit_behind_the_token(api, method, path, with_token):
    token, _ = register(api)
    for headers, status in [({}, 401), (auth_headers(token), with_token)]:
        r = api.request(method, path, headers=headers)
        assert r.status_code == status, headers
        assert r.headers["Content-Type"] == JSON_TYPE
    r = api.request(method, path)
    assert r.json() == {"error": "Authorization header required"}


ACCESS_LINE = re.compile(
    r"^\[[^\]]+\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} "
    r"\| (?P<status>[ \d]{3}) "
    r"\| (?P<latency>.{13}) "
    r"\| (?P<client>.{15}) "
    r"\| (?P<method>.{7})  (?P<path>\".*\")$")
LATENCY = re.compile(r"^ *\d+(\.\d+)?(ns|µs|ms|s)$|^ *\d+m\d+(\.\d+)?s$")


@pytest.mark.parametrize("method,path,headers,status,client", [
    ("GET", "/health", {}, 200, "127.0.0.1"),
    ("DELETE", "/api/items", {}, 404, "127.0.0.1"),
    ("GET", "/api/templates", {}, 401, "127.0.0.1"),
    ("GET", "/health", {"X-Forwarded-For": "203.0.113.7"}, 200, "203.0.113.7"),
    ("GET", "/health", {"X-Real-IP": "198.51.100.4"}, 200, "198.51.100.4"),
])
def test_access_log_line(api, method, path, headers, status, client):
    marker = uuid.uuid4().hex
    target = f"{path}?m={marker}"
    assert api.request(method, target, headers=headers).status_code == status

    def line():
        return next((l for l in api.stdout().splitlines() if marker in l), None)

    found = wait_for(line)
    assert found, api.stdout()[-2000:]
    m = ACCESS_LINE.match(found)
    assert m, found
    assert m["status"] == f"{status:>3}"
    assert LATENCY.match(m["latency"]), m["latency"]
    assert m["client"] == f"{client:>15}"
    assert m["method"] == f"{method:<7}"
    assert json.loads(m["path"]) == target


def test_forwarded_addresses_of_an_untrusted_peer_are_not_believed(service):
    svc = service(env={"TRUSTED_PROXIES": "10.0.0.0/8"})
    marker = uuid.uuid4().hex
    headers = {"X-Forwarded-For": "203.0.113.7", "X-Real-IP": "198.51.100.4"}
    assert svc.get(f"/health?m={marker}", headers=headers).status_code == 200
    found = wait_for(lambda: next((l for l in svc.stdout().splitlines() if marker in l), None))
    m = ACCESS_LINE.match(found or "")
    assert m, svc.stdout()
    assert m["client"] == f"{'127.0.0.1':>15}"


def test_redirects_are_not_in_the_access_log(api):
    marker = uuid.uuid4().hex
    assert api.get(f"/health/?m={marker}").status_code == 301
    assert api.get(f"/health?after={marker}").status_code == 200
    assert wait_for(lambda: f"after={marker}" in api.stdout())
    assert f"m={marker}" not in api.stdout()


def test_body_over_the_limit_is_refused(service):
    limit = 1024
    svc = service(env={"SERVER_MAX_BODY_BYTES": str(limit)})
    for size, refused in [(limit, False), (limit + 1, True), (8 * limit, True)]:
        body = b'{"email":"' + b"a" * (size - 12) + b'"}'
        assert len(body) == size
        r = svc.post("/api/auth/login", data=body,
                     headers={"Content-Type": "application/json"})
        if refused:
            assert r.status_code == 413, size
            assert r.headers["Content-Type"] == JSON_TYPE
            assert r.json() == {"error": "Request body too large"}
        else:
            assert r.status_code != 413, size
