"""The engine against clients that try to take it down: shutdown while
connections arrive and one stays busy past the drain, memory held by large
bodies and by readers that never read, time-outs, the connection bound and
the descriptor limit, request framing that could smuggle a second request,
and a reader of standard output that goes away."""

import os
import resource
import signal
import socket
import threading
import time
import uuid

import pytest
import requests

from conftest import port_open, register, wait_for
from test_admin import PREFIX, Scrape, port_of, tcp_table_rows
from fault_proxy import FaultProxy
from test_robustness import (HEALTH_BODY, RowLock, closed_by_server, connect, get,
                             read_response, service_with_item, waiting_statements)

MIB = 1 << 20
# The drain the shutdown tests set, and the grace a statement's cancellation
# has before its connection is closed (PgConnection::kCancelGrace).
DRAIN_SECONDS = 1
CANCEL_GRACE_SECONDS = 3


@pytest.fixture(autouse=True)
def many_descriptors():
    """This process opens over a thousand sockets in some tests."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def answer_or_close(sock, timeout):
    """What the server sends before it closes the connection, or None when it
    keeps it open past timeout."""
    sock.settimeout(timeout)
    got = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return got
            got += chunk
    except ConnectionResetError:
        return got
    except socket.timeout:
        return None


def shutdown_lines(svc):
    return [e["msg"] for e in svc.log_entries()] == [
        f"Starting HTTP server on {svc.port}", "Shutting down server...", "Server exited"]


def held_by_service(svc, clients):
    """The clients whose connection the service's end still holds open
    (ESTABLISHED), whatever the client has read of it."""
    ports = {s.getsockname()[1] for s in clients}
    return {port_of(f[2]) for f in tcp_table_rows()
            if f[3] == "01" and port_of(f[1]) == svc.port and port_of(f[2]) in ports}


def open_connections(svc):
    """Client connections the API listener has accepted and not yet closed."""
    return Scrape(svc).value(PREFIX + "http_open_connections")


def no_sanitizer_report(svc):
    return "Sanitizer" not in svc.stderr()


def sanitized(svc):
    """The sanitizers' allocators hold freed memory (AddressSanitizer's
    quarantine, ThreadSanitizer's shadow), so under them resident memory says
    nothing about what the service keeps."""
    with open(f"/proc/{svc.proc.pid}/maps") as maps:
        text = maps.read()
    return "libasan" in text or "libtsan" in text


def skip_memory_bounds_under_sanitizer(svc):
    if sanitized(svc):
        pytest.skip("resident memory is not the service's under AddressSanitizer")


# --- shutdown -----------------------------------------------------------------


def test_shutdown_while_connections_arrive_and_requests_run(service):
    # Connections keep arriving, some idle, some half-sent, some pipelining,
    # as the signal comes: every round ends with status 0 and the two lines.
    for _ in range(5):
        svc = service()
        stop = threading.Event()
        rounds = [0] * 8  # connections each worker has made and left

        def hammer(n):
            while not stop.is_set():
                try:
                    with socket.create_connection(("127.0.0.1", svc.port), timeout=2) as s:
                        s.sendall([get("/health") * 5, b"GET /hea", b"",
                                   b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\n"
                                   b"Content-Length: 50\r\n\r\n{"][n % 4])
                        if n % 4 == 0:
                            s.recv(65536)
                except OSError:
                    pass
                rounds[n] += 1

        workers = [threading.Thread(target=hammer, args=(n,)) for n in range(8)]
        for w in workers:
            w.start()
        # The signal comes once every kind of client is going round.
        assert wait_for(lambda: min(rounds) >= 3, timeout=60), rounds
        svc.exit_expected = True
        svc.proc.send_signal(signal.SIGTERM)
        try:
            status = svc.proc.wait(40)
        finally:
            stop.set()
            for w in workers:
                w.join()
        assert status == 0, svc.stderr()[-3000:]
        assert shutdown_lines(svc), svc.stdout()[-2000:]
        assert no_sanitizer_report(svc), svc.stderr()[-3000:]


@pytest.mark.parametrize("served_before", [False, True], ids=["fresh", "kept-alive"])
def test_shutdown_answers_the_first_request_of_a_fresh_connection(service, served_before):
    # A balancer opens a connection per request: one accepted just before the
    # signal still has its first request answered, with "Connection: close".
    # A kept-alive connection that has been answered before and waits idle is
    # closed at once, as before.
    svc = service()
    # The harness's own connect has gone, so the one open connection is this one.
    assert wait_for(lambda: open_connections(svc) == 0)
    with socket.create_connection(("127.0.0.1", svc.port), timeout=5) as s:
        if served_before:
            s.sendall(get("/health"))
            assert s.recv(65536).startswith(b"HTTP/1.1 200 OK\r\n")
        # Accepted and waiting for a request.
        assert wait_for(lambda: open_connections(svc) == 1)
        svc.exit_expected = True
        svc.proc.send_signal(signal.SIGTERM)
        # The shutdown has begun once the listener is closed; the open
        # connections are told right after.
        assert wait_for(lambda: not port_open(svc.port), timeout=30), "the listener stayed open"
        try:
            s.sendall(get("/health"))
        except OSError:
            pass
        got = answer_or_close(s, 5)
    if served_before:
        assert got == b""
    else:
        assert got is not None and got.startswith(b"HTTP/1.1 200 OK\r\n"), got
        assert b"\r\nConnection: close\r\n" in got
    assert svc.proc.wait(20) == 0
    assert shutdown_lines(svc), svc.stdout()[-2000:]


def test_request_busy_past_the_drain_is_cancelled_and_the_process_exits(service, pg, sql):
    svc, headers, item, lock, app = service_with_item(
        service, pg, sql, env={"SERVER_DRAIN_TIMEOUT": str(DRAIN_SECONDS)})
    try:
        client = connect(svc, timeout=60)
        body = b'{"name": "After"}'
        client.sendall(f"PUT /api/items/{item['id']} HTTP/1.1\r\nHost: t\r\n"
                       f"Authorization: {headers['Authorization']}\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        assert wait_for(lambda: waiting_statements(sql, app)), "the UPDATE never waited"
        svc.exit_expected = True
        started = time.monotonic()
        svc.proc.send_signal(signal.SIGTERM)
        # The lock is held past the drain: only the cancellation at the
        # deadline ends the statement, and then the process.
        assert svc.proc.wait(60) == 0, svc.stderr()[-3000:]
        assert time.monotonic() - started >= DRAIN_SECONDS
        assert not waiting_statements(sql, app)
        assert shutdown_lines(svc), svc.stdout()
        assert no_sanitizer_report(svc), svc.stderr()[-3000:]
        client.close()
    finally:
        lock.release()
    assert sql("SELECT name FROM items WHERE id = $1", item["id"]) == [("Before",)]


# --- memory -------------------------------------------------------------------


def test_held_connections_do_not_keep_their_large_bodies(service):
    # 1,000 kept-alive connections that each sent one 1 MiB body (answered
    # 401, no token), and 1,000 that declared 1 MiB and sent 1 KiB.
    svc = service()
    skip_memory_bounds_under_sanitizer(svc)
    before = svc.rss_kib()
    body = b'{"name": "' + b"x" * (MIB - 13) + b'"}'
    held = []
    try:
        for _ in range(1000):
            s = connect(svc)
            s.sendall(b"POST /api/items HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                      b"Content-Length: %d\r\n\r\n" % len(body) + body)
            reader = s.makefile("rb")
            assert read_response(reader)[0] == 401
            held.append((s, reader))
        grown = svc.rss_kib() - before
        assert grown < 128 * 1024, f"{grown} KiB for 1,000 connections after a 1 MiB body"
        for _ in range(1000):
            s = connect(svc)
            s.sendall(b"POST /api/items HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n"
                      % MIB + b"x" * 1024)
            held.append((s, None))
        # Every one of them accepted, so its head and first KiB are being read.
        assert wait_for(lambda: open_connections(svc) >= len(held), timeout=60), \
            (open_connections(svc), len(held))
        grown = svc.rss_kib() - before
        assert grown < 192 * 1024, f"{grown} KiB with 1,000 more declaring 1 MiB"
        assert requests.get(svc.url + "/health", timeout=5).content == HEALTH_BODY
    finally:
        for s, reader in held:
            if reader:
                reader.close()
            s.close()


def test_readers_that_never_read_are_closed_and_their_answers_freed(service, sql):
    svc = service(env={"SERVER_WRITE_TIMEOUT": "2"})
    measure = not sanitized(svc)
    token, data = register(svc)
    # About 12 MB of item list, more than the kernel's socket buffers take,
    # written straight into the table.
    sql("INSERT INTO items (id, organization_id, name, description, category, created_at) "
        "SELECT gen_random_uuid(), $1, 'item ' || n, repeat('d', 3000), 'c', now() "
        "FROM generate_series(1, 4000) AS n", data["organization"]["id"])
    request = (b"GET /api/items HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer "
               + token.encode() + b"\r\n\r\n")
    before = svc.rss_kib()
    readers = []
    try:
        for _ in range(30):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", svc.port))
            s.sendall(request)
            readers.append(s)
        assert held_by_service(svc, readers)
        assert not measure or wait_for(lambda: svc.rss_kib() - before > 100 * 1024, timeout=20), \
            "the answers never piled up"
        # Past the write time-out every one of them is closed by the server.
        # A slow build under load may take long to make thirty such answers
        # (even /metrics waits behind them), so the kernel's socket table
        # tells when the service has let go of them all...
        assert wait_for(lambda: not held_by_service(svc, readers), timeout=300), \
            f"{len(held_by_service(svc, readers))} slow readers kept"
        for s in readers:
            assert answer_or_close(s, 10) is not None, "a slow reader was kept"
        # ...and the memory of their answers comes back.
        assert not measure or wait_for(lambda: svc.rss_kib() - before < 48 * 1024, timeout=10), \
            f"{svc.rss_kib() - before} KiB still held"
        assert requests.get(svc.url + "/health", timeout=5).content == HEALTH_BODY
    finally:
        for s in readers:
            s.close()


# --- time-outs, the connection bound, descriptors -------------------------------


@pytest.mark.parametrize("case", ["silent", "trickled head", "half a body", "idle keep-alive"])
def test_time_outs_close_the_connection_without_an_answer(service, case):
    svc = service(env={"SERVER_HEADER_TIMEOUT": "1", "SERVER_READ_TIMEOUT": "2",
                       "SERVER_IDLE_TIMEOUT": "1"})
    with connect(svc) as s:
        if case == "trickled head":
            # A byte every 0.3 s keeps every read short, but the head never
            # ends within the header time-out.
            s.sendall(b"GET /health HTTP/1.1\r\n")
            for byte in b"X-Slow: " + b"y" * 20:
                time.sleep(0.3)  # the slow client is what is tested, not an ordering
                try:
                    s.sendall(bytes([byte]))
                except OSError:
                    break
        elif case == "half a body":
            s.sendall(b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{")
        elif case == "idle keep-alive":
            s.sendall(get("/health"))
            with s.makefile("rb") as reader:
                assert read_response(reader)[2] == HEALTH_BODY
        started = time.monotonic()
        assert answer_or_close(s, 8) == b"", case
        assert time.monotonic() - started < 6
    assert requests.get(svc.url + "/health", timeout=5).content == HEALTH_BODY


def test_connections_beyond_the_bound_wait_for_room(service):
    svc = service(env={"SERVER_MAX_CONNECTIONS": "3"})
    held = [connect(svc) for _ in range(3)]
    try:
        for s in held:  # each is being served: it answers
            s.sendall(get("/health"))
            assert read_response(s.makefile("rb"))[2] == HEALTH_BODY
        with connect(svc) as waiting:
            waiting.sendall(get("/health", close=True))
            assert answer_or_close(waiting, 1.5) is None, "served beyond the bound"
            held.pop().close()
            answer = answer_or_close(waiting, 5)
            assert answer is not None and answer.endswith(HEALTH_BODY)
    finally:
        for s in held:
            s.close()


def test_health_answers_with_1100_trickling_sockets_under_a_1024_descriptor_limit(service):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    svc = service(prefix=["prlimit", f"--nofile=1024:{hard}", "--"])
    with open(f"/proc/{svc.proc.pid}/limits") as limits:
        line = next(l for l in limits if l.startswith("Max open files"))
    assert line.split()[3] == line.split()[4], line  # soft raised to hard
    tricklers = []
    try:
        for _ in range(1100):
            s = connect(svc)
            s.sendall(b"GET /health HTTP/1.1\r\nX-")
            tricklers.append(s)
        for _ in range(5):
            r = requests.get(svc.url + "/health", timeout=5)
            assert r.content == HEALTH_BODY
    finally:
        for s in tricklers:
            s.close()


# --- framing ------------------------------------------------------------------

SMUGGLED = b"GET /api/templates HTTP/1.1\r\nHost: t\r\n\r\n"
BAD = (400, b"400 Bad Request")
NOT_IMPLEMENTED = (501, b'{"error":"Not Implemented"}')


def post_with(head_lines, body=b"0\r\n\r\n"):
    return (b"POST /api/auth/login HTTP/1.1\r\n" + head_lines + b"\r\n" + body + SMUGGLED)


@pytest.mark.parametrize("request_bytes, expected", [
    (post_with(b"Host: t\r\nTransfer-Encoding: xyz\r\n"), BAD),
    (post_with(b"Host: t\r\nTransfer-Encoding: identity\r\n"), BAD),
    (post_with(b"Host: t\r\nTransfer-Encoding: gzip\r\n"), BAD),
    (post_with(b"Host: t\r\nTransfer-Encoding: chunked, gzip\r\n"), BAD),
    (post_with(b"Host: t\r\nTransfer-Encoding: chunked, chunked\r\n"), BAD),
    (post_with(b"Host: t\r\nTransfer-Encoding: gzip, chunked\r\n"), NOT_IMPLEMENTED),
    (post_with(b"Host: t\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"),
     NOT_IMPLEMENTED),
    (b"GET /health HTTP/1.1\r\n\r\n" + SMUGGLED, BAD),
    (b"GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + SMUGGLED, BAD),
    (b"GET /health HTTP/1.1\r\nHost: t\r\nX-Folded: a\r\n b\r\n\r\n" + SMUGGLED, BAD),
    (b"GET /health HTTP/1.1\r\nHost: t\r\nX-Folded:\r\n\tb\r\n\r\n" + SMUGGLED, BAD),
], ids=["xyz", "identity", "gzip", "chunked-gzip", "chunked-twice", "gzip-chunked",
        "gzip-then-chunked-lines", "no-host", "two-hosts", "obs-fold", "obs-fold-tab"])
def test_framing_that_could_smuggle_a_request_is_refused_and_closed(api, request_bytes,
                                                                     expected):
    with connect(api) as c, c.makefile("rb") as r:
        c.sendall(request_bytes)
        status, headers, body = read_response(r)
        assert (status, body) == expected
        assert headers["connection"] == "close"
        assert r.read() == b"", "a second request ran"


def test_framing_that_is_fine_is_served(api):
    cases = [
        # HTTP/1.0 needs no Host; chunked alone is read as the body.
        (b"GET /health HTTP/1.0\r\n\r\n", 200),
        (b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n\r\n"
         b"2\r\n{}\r\n0\r\n\r\n", 400),
    ]
    for request_bytes, status in cases:
        with connect(api) as c, c.makefile("rb") as r:
            c.sendall(request_bytes)
            assert read_response(r)[0] == status, request_bytes


# --- standard output going away -----------------------------------------------


def test_lost_standard_output_is_reported_and_the_service_goes_on(service):
    svc = service(stdout_pipe=True)
    assert svc.proc.stdout.readline().startswith(b'{"level":"info"')
    svc.proc.stdout.close()  # the reader goes away
    for _ in range(3):
        assert requests.get(svc.url + "/health", timeout=5).content == HEALTH_BODY
    assert wait_for(lambda: "Failed to write to log, " in svc.stderr())
    assert svc.proc.poll() is None
    assert svc.stop() == 0


# --- a client that half-closes ----------------------------------------------------


def test_half_closed_client_still_gets_its_answer(api):
    login = b'{"email": "nobody-%s@example.com", "password": "password123"}' % \
        uuid.uuid4().hex.encode()
    for request_bytes, status in [
        (get("/health"), 200),
        # bcrypt runs away from the I/O thread: the answer comes after the
        # client's end of stream was seen.
        (b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n"
         % len(login) + login, 401),
    ]:
        with connect(api) as c, c.makefile("rb") as r:
            c.sendall(request_bytes)
            c.shutdown(socket.SHUT_WR)
            assert read_response(r)[0] == status
            assert closed_by_server(c)


# --- shutdown while the database never answers ---------------------------------

def backend_of_waiting_statement(sql, app):
    rows = sql("SELECT pid FROM pg_stat_activity WHERE application_name = $1 "
               "AND state = 'active' AND wait_event_type = 'Lock'", app)
    return int(rows[0][0]) if rows else None


def send_put(svc, headers, item):
    client = connect(svc, timeout=60)
    body = b'{"name": "After"}'
    client.sendall(f"PUT /api/items/{item['id']} HTTP/1.1\r\nHost: t\r\n"
                   f"Authorization: {headers['Authorization']}\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
    return client


def assert_exits_within_drain_and_grace(svc):
    """SIGTERM, then a clean exit with its shutdown lines within drain + grace."""
    svc.exit_expected = True
    started = time.monotonic()
    svc.proc.send_signal(signal.SIGTERM)
    code = svc.proc.wait(DRAIN_SECONDS + CANCEL_GRACE_SECONDS + 15)
    took = time.monotonic() - started
    assert code == 0, svc.stderr()[-3000:]
    assert took < DRAIN_SECONDS + CANCEL_GRACE_SECONDS + 10, took
    assert shutdown_lines(svc), svc.stdout()[-2000:]
    assert no_sanitizer_report(svc), svc.stderr()[-3000:]


def test_shutdown_with_the_serving_backend_stopped_exits_within_drain_and_grace(
        service, pg, sql):
    svc, headers, item, lock, app = service_with_item(
        service, pg, sql, env={"SERVER_DRAIN_TIMEOUT": str(DRAIN_SECONDS)})
    backend = None
    try:
        client = send_put(svc, headers, item)
        assert wait_for(lambda: backend_of_waiting_statement(sql, app)), "the UPDATE never waited"
        backend = backend_of_waiting_statement(sql, app)
        # The server process stops: a cancel request reaches the server, but
        # this process never answers it, nor anything else.
        os.kill(backend, signal.SIGSTOP)
        assert_exits_within_drain_and_grace(svc)
        client.close()
    finally:
        if backend is not None:
            os.kill(backend, signal.SIGCONT)
        lock.release()


def test_shutdown_with_a_black_holed_connection_exits_within_drain_and_grace(
        service, pg, sql):
    with FaultProxy(pg.port) as proxy:
        app = "kb-held-" + uuid.uuid4().hex[:8]
        svc = service(env={"PGAPPNAME": app, "DB_PORT": str(proxy.port),
                           "SERVER_DRAIN_TIMEOUT": str(DRAIN_SECONDS)})
        token, _ = register(svc)
        headers = {"Authorization": f"Bearer {token}"}
        item = svc.post("/api/items", json={"name": "Before"}, headers=headers).json()
        lock = RowLock(pg, sql, "items", item["id"])
        try:
            client = send_put(svc, headers, item)
            assert wait_for(lambda: backend_of_waiting_statement(sql, app)), \
                "the UPDATE never waited"
            # From here nothing passes either way, and the cancel request's own
            # connection is taken in and never answered.
            proxy.stall()
            lock.release()
            assert_exits_within_drain_and_grace(svc)
            client.close()
        finally:
            lock.release()
