"""The HTTP engine under awkward clients: many keep-alive connections at once,
pipelining, slow and vanishing clients, requests whose client leaves while
the database is busy with them, shutdown with a request in flight, and
requests that are too large or not HTTP at all."""

import os
import signal
import socket
import struct
import subprocess
import threading
import uuid

import requests

from conftest import auth_headers, port_open, register, wait_for

HEALTH_BODY = b'{"service":"kelmo-brel-core","status":"ok"}'
BAD_REQUEST = b"400 Bad Request"


def connect(svc, timeout=10):
    return socket.create_connection(("127.0.0.1", svc.port), timeout=timeout)


def get(path, close=False):
    extra = b"Connection: close\r\n" if close else b""
    return b"GET " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n" + extra + b"\r\n"


def read_response(reader):
    """One answer from a file made by socket.makefile("rb"):
    (status, headers with lowercase names, body)."""
    status_line = reader.readline()
    assert status_line.startswith(b"HTTP/1.1 "), status_line
    headers = {}
    while True:
        line = reader.readline()
        assert line, "connection closed inside a header"
        if line == b"\r\n":
            break
        name, _, value = line.decode().partition(":")
        headers[name.strip().lower()] = value.strip()
    body = reader.read(int(headers.get("content-length", "0")))
    return int(status_line.split()[1]), headers, body


def closed_by_server(sock):
    """True when the server ends the connection (after any answer bytes)."""
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True


class LockHolder:
    """Runs statement in a transaction of a psql session of its own and keeps
    the locks it takes until release(), so that statements of the service
    touching the same rows or table wait."""

    def __init__(self, pg, sql, statement):
        self.name = "kb-lock-" + uuid.uuid4().hex[:8]
        self.proc = subprocess.Popen(pg.psql_args(), stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, text=True,
                                     env={**os.environ, "PGAPPNAME": self.name})
        self.proc.stdin.write(f"BEGIN;\n{statement};\n")
        self.proc.stdin.flush()
        # A table lock comes with the statement's start, a row's lock only once
        # it has found the row: the session is idle in its transaction when the
        # statement has finished and everything it locks is held.
        held = wait_for(lambda: sql(
            "SELECT 1 FROM pg_stat_activity WHERE application_name = $1 "
            "AND state = 'idle in transaction'", self.name))
        assert held, "the lock holder did not get its lock"

    def release(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("ROLLBACK;\n")
            self.proc.stdin.close()
            self.proc.wait(10)


def RowLock(pg, sql, table, row_id):
    """FOR UPDATE on one row."""
    return LockHolder(pg, sql, f"SELECT 1 FROM {table} WHERE id = '{row_id}' FOR UPDATE")


def waiting_statements(sql, app):
    """Statements of the service (known by its application name) waiting on a lock."""
    return sql("SELECT query FROM pg_stat_activity WHERE application_name = $1 "
               "AND state = 'active' AND wait_event_type = 'Lock'", app)


def service_with_item(service, pg, sql, env=None):
    """A service of its own, one organization, one item and a lock on that
    item's row. Gives (service, headers, item, lock, application name)."""
    app = "kb-robust-" + uuid.uuid4().hex[:8]
    svc = service(env={"PGAPPNAME": app, **(env or {})})
    token, _ = register(svc)
    headers = auth_headers(token)
    r = svc.post("/api/items", json={"name": "Before"}, headers=headers)
    assert r.status_code == 201, r.text
    item = r.json()
    return svc, headers, item, RowLock(pg, sql, "items", item["id"]), app


def put_item_bytes(item_id, headers, name):
    body = ('{"name": "%s"}' % name).encode()
    return (f"PUT /api/items/{item_id} HTTP/1.1\r\nHost: t\r\n"
            f"Authorization: {headers['Authorization']}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
            ).encode() + body


# --- many clients -----------------------------------------------------------


def test_many_keep_alive_connections_at_once(api):
    clients = [connect(api) for _ in range(200)]
    readers = [c.makefile("rb") for c in clients]
    try:
        for round_number in range(3):
            for c in clients:
                c.sendall(get("/health"))
            for r in readers:
                status, headers, body = read_response(r)
                assert (status, body) == (200, HEALTH_BODY), round_number
                assert "connection" not in headers
    finally:
        for r, c in zip(readers, clients):
            r.close()
            c.close()


def test_pipelined_requests_are_answered_in_order(api):
    # A slow first request (bcrypt on login) must not let the quick ones overtake it.
    login = b'{"email": "nobody@example.com", "password": "password123"}'
    batch = (b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
             b"Content-Length: %d\r\n\r\n" % len(login) + login)
    for n in range(10):
        batch += get(f"/health/?n={n}") if n % 2 else get(f"/nowhere/{n}")
    batch += get("/health", close=True)
    with connect(api) as c, c.makefile("rb") as r:
        c.sendall(batch)
        answers = [read_response(r) for _ in range(12)]
        assert closed_by_server(c)
    assert answers[0][0] == 401
    for n in range(10):
        status, headers, body = answers[1 + n]
        if n % 2:
            assert (status, headers["location"]) == (301, f"/health?n={n}")
        else:
            assert (status, body) == (404, b"404 page not found")
    assert answers[11][0] == 200 and answers[11][2] == HEALTH_BODY


def test_stalled_clients_never_delay_others(api):
    stalled = []
    try:
        for n in range(40):
            s = connect(api)
            # Half a request line, half a header block, or half a body.
            s.sendall([b"GET /hea", b"GET /health HTTP/1.1\r\nHo",
                       b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 60\r\n\r\n{"
                       ][n % 3])
            stalled.append(s)
        for _ in range(30):
            r = requests.get(api.url + "/health", timeout=5)
            assert r.status_code == 200
        # The stalled ones were waited for, not dropped: finishing one gets its answer.
        stalled[1].sendall(b"st: t\r\nConnection: close\r\n\r\n")
        with stalled[1].makefile("rb") as reader:
            assert read_response(reader)[0] == 200
    finally:
        for s in stalled:
            s.close()


def test_vanishing_clients_leave_the_service_serving(api):
    for n in range(60):
        s = connect(api)
        kind = n % 4
        if kind == 1:
            s.sendall(b"GET /health HTTP/1.1\r\nHost")
        elif kind == 2:
            s.sendall(get("/health") * 20)  # answers nobody reads
        elif kind == 3:
            # Reset instead of an orderly close, after a full request.
            s.sendall(get("/nowhere"))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    assert requests.get(api.url + "/health", timeout=5).content == HEALTH_BODY


# --- the database side of a client that leaves --------------------------------


def test_client_leaving_cancels_its_waiting_statement(service, pg, sql):
    svc, headers, item, lock, app = service_with_item(service, pg, sql)
    try:
        client = connect(svc)
        client.sendall(put_item_bytes(item["id"], headers, "After"))
        assert wait_for(lambda: waiting_statements(sql, app)), "the UPDATE never waited"
        client.close()
        # The lock is still held: only a cancellation ends the wait.
        assert wait_for(lambda: not waiting_statements(sql, app)), waiting_statements(sql, app)
        assert svc.get("/health").status_code == 200
        r = svc.get(f"/api/items/{item['id']}", headers=headers)
        assert (r.status_code, r.json()["name"]) == (200, "Before")
    finally:
        lock.release()
    assert svc.get(f"/api/items/{item['id']}", headers=headers).json()["name"] == "Before"


def test_shutdown_lets_a_request_in_flight_finish(service, pg, sql):
    svc, headers, item, lock, app = service_with_item(service, pg, sql)
    answer = {}

    def update():
        answer["r"] = svc.put(f"/api/items/{item['id']}", json={"name": "After"},
                              headers=headers)

    worker = threading.Thread(target=update)
    try:
        worker.start()
        assert wait_for(lambda: waiting_statements(sql, app)), "the UPDATE never waited"
        svc.exit_expected = True
        svc.proc.send_signal(signal.SIGTERM)
        assert wait_for(lambda: "Shutting down server..." in
                        [e["msg"] for e in svc.log_entries()])
        # No new connections while the last request finishes.
        assert wait_for(lambda: not port_open(svc.port))
        assert svc.proc.poll() is None
    finally:
        lock.release()
        worker.join(30)
    assert answer["r"].status_code == 200, answer["r"].text
    assert svc.proc.wait(30) == 0
    assert [e["msg"] for e in svc.log_entries()] == [
        f"Starting HTTP server on {svc.port}", "Shutting down server...", "Server exited"]
    lines = svc.stdout().splitlines()
    put_line = next(i for i, l in enumerate(lines) if '"/api/items/' + item["id"] + '"' in l
                    and "PUT" in l)
    assert put_line < next(i for i, l in enumerate(lines) if '"Server exited"' in l)
    assert sql("SELECT name FROM items WHERE id = $1", item["id"]) == [("After",)]


# --- requests that are too large or malformed ---------------------------------


def test_oversized_parts_are_refused_and_the_connection_closed(api):
    cases = [
        # (request bytes, expected status, expected body)
        (b"GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + b"y" * 70000 + b"\r\n\r\n",
         431, b"431 Request Header Fields Too Large"),
        (b"GET /health HTTP/1.1\r\n" + b"".join(b"X-%d: y\r\n" % i for i in range(20000))
         + b"\r\n", 431, b"431 Request Header Fields Too Large"),
        (b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\nHost: t\r\n\r\n",
         431, b"431 Request Header Fields Too Large"),
        # A chunk header line that never ends.
        (b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1;"
         + b"e" * 300000, 400, BAD_REQUEST),
        (b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999\r\n\r\n",
         413, b'{"error":"Request body too large"}'),
    ]
    for request, status, body in cases:
        with connect(api) as c, c.makefile("rb") as r:
            try:
                c.sendall(request)
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused before all of it was sent; the answer is still there
            got = read_response(r)
            assert (got[0], got[2]) == (status, body), request[:60]
            assert got[1]["connection"] == "close"
            assert closed_by_server(c)
    assert requests.get(api.url + "/health", timeout=5).status_code == 200


def test_malformed_requests_get_400_and_close(api):
    cases = [
        b"GARBAGE\r\n\r\n",
        b"GET\r\n\r\n",
        b"GET /health\r\n\r\n",
        b"GET /health HTTP/1.1 extra\r\nHost: t\r\n\r\n",
        b"GET /he alth HTTP/1.1\r\nHost: t\r\n\r\n",
        b"GET /health HTTP/1.1\r\nNo colon here\r\n\r\n",
        b"GET /health HTTP/1.1\r\nBad Name: x\r\n\r\n",
        b"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n",
        b"GET /health\x00 HTTP/1.1\r\nHost: t\r\n\r\n",
        b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(range(32)) + b"\r\n\r\n",
        b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n"
        b"Content-Length: 3\r\n\r\n{}",
        b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n",
        b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
        b"zz\r\n{}\r\n0\r\n\r\n",
    ]
    for request in cases:
        with connect(api) as c, c.makefile("rb") as r:
            c.sendall(request)
            status, headers, body = read_response(r)
            assert (status, body) == (400, BAD_REQUEST), request
            assert headers["connection"] == "close"
            assert closed_by_server(c)
    assert requests.get(api.url + "/health", timeout=5).status_code == 200
