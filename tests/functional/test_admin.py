"""The admin listener: /live, /ready and /metrics on ADMIN_PORT, apart from
the API. The metrics page is read with the Prometheus client's own parser;
readiness is followed through a database outage (a fault proxy) and a drain."""

import math
import os
import signal
import socket
import subprocess
import threading
import time
import uuid

import pytest
import requests
from prometheus_client.parser import text_string_to_metric_families

from conftest import BINARY, Org, port_open, wait_for
from fault_proxy import FaultProxy

PREFIX = "kelmo_brel_core_"
LOCATION = {"name": "Shelf", "address": "Dock 1", "type": "shelf"}


def admin_get(svc, path, timeout=10):
    return requests.get(svc.admin_url + path, timeout=timeout, allow_redirects=False)


class Scrape:
    """One reading of /metrics: its families and every sample by name and labels."""

    def __init__(self, svc):
        r = admin_get(svc, "/metrics")
        assert r.status_code == 200, r.text
        assert r.headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
        self.text = r.text
        self.families = {f.name: f for f in text_string_to_metric_families(r.text)}
        self.samples = {}
        for family in self.families.values():
            for s in family.samples:
                self.samples[(s.name, frozenset(s.labels.items()))] = s.value

    def value(self, name, **labels):
        return self.samples.get((name, frozenset(labels.items())), 0)

    def labelled(self, name):
        return [dict(labels) for (n, labels) in self.samples if n == name]


def requests_total(scrape, method, route, status):
    return scrape.value(PREFIX + "http_requests_total", method=method, route=route,
                        status=str(status))


def tcp_table_rows():
    """The rows of the kernel's TCP socket tables, split into fields. The
    kernel hands the tables out a page at a time, and a read while other
    sockets come and go can skip an entry, so the rows of a few reads are
    joined."""
    rows = []
    for _ in range(3):
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                rows += [line.split() for line in list(f)[1:]]
    return rows


def port_of(address):
    """The port of a socket table address ("0100007F:1F90")."""
    return int(address.rsplit(":", 1)[1], 16)


def listening_ports(pid):
    """The TCP ports process pid listens on, from /proc."""
    inodes = {fields[9]: port_of(fields[1]) for fields in tcp_table_rows()
              if fields[3] == "0A"}  # LISTEN
    ports = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:[") and link[8:-1] in inodes:
            ports.add(inodes[link[8:-1]])
    return ports


class TableLock:
    """Another session holding the locations table, so that a request listing
    locations stays in flight until release()."""

    def __init__(self, pg, sql):
        self.sql = sql
        self.appname = "kb_admin_lock_" + uuid.uuid4().hex[:8]
        self.proc = subprocess.Popen(pg.psql_args(), stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, text=True,
                                     env={**os.environ, "PGAPPNAME": self.appname})
        self.proc.stdin.write("BEGIN; LOCK TABLE storage_locations IN ACCESS EXCLUSIVE MODE;\n"
                              "SELECT pg_sleep(60);\n")
        self.proc.stdin.flush()
        assert wait_for(lambda: sql("SELECT count(*) FROM pg_locks WHERE mode = "
                                    "'AccessExclusiveLock' AND granted AND relation = "
                                    "'storage_locations'::regclass")[0][0] == "1")

    def waiting(self, appname):
        return self.sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 "
                        "AND wait_event_type = 'Lock'", appname)[0][0] == "1"

    def release(self):
        # The server notices a departed client only after pg_sleep: end the
        # session from the server's side.
        self.sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                 "WHERE application_name = $1", self.appname)
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def in_background(call):
    """Runs call on a thread; the returned dict gets its result or error."""
    outcome = {}

    def run():
        try:
            outcome["result"] = call()
        except Exception as error:  # noqa: BLE001 - reported by the test
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    outcome["thread"] = thread
    return outcome


# --- liveness, readiness and separation --------------------------------------


@pytest.mark.parametrize("mode", ["release", "debug"])
def test_live_and_ready_answer_small_json(service, mode):
    svc = service(mode=mode)
    r = admin_get(svc, "/live")
    assert (r.status_code, r.json()) == (200, {"status": "live"})
    assert r.headers["Content-Type"] == "application/json; charset=utf-8"
    r = admin_get(svc, "/ready")
    assert (r.status_code, r.json()) == (200, {"status": "ready"})
    for path in ("/live", "/ready"):
        r = requests.head(svc.admin_url + path, timeout=10)
        assert (r.status_code, r.content) == (200, b""), path


def test_the_admin_routes_and_the_api_are_kept_apart(service):
    svc = service()
    assert listening_ports(svc.proc.pid) == {svc.port, svc.admin_port}
    cases = [
        (svc.url, "/live"), (svc.url, "/ready"), (svc.url, "/metrics"),
        (svc.admin_url, "/health"), (svc.admin_url, "/docs"), (svc.admin_url, "/openapi.yaml"),
        (svc.admin_url, "/api/locations"), (svc.admin_url, "/api/auth/login"),
    ]
    for base, path in cases:
        r = requests.get(base + path, timeout=10, allow_redirects=False)
        assert r.status_code == 404, (base, path, r.status_code)
    r = requests.post(svc.admin_url + "/api/auth/login", timeout=10,
                      json={"email": "a@example.com", "password": "password123"})
    assert r.status_code == 404


def test_admin_port_zero_turns_the_listener_off(service):
    svc = service(env={"ADMIN_PORT": "0"})
    assert svc.get("/health").status_code == 200
    assert listening_ports(svc.proc.pid) == {svc.port}


def test_admin_host_binds_the_listener_there(service):
    svc = service(env={"ADMIN_HOST": "127.0.0.2"})
    assert requests.get(f"http://127.0.0.2:{svc.admin_port}/live", timeout=10).status_code == 200
    assert not port_open(svc.admin_port, "127.0.0.1")


def test_a_taken_admin_port_stops_start_up_naming_the_setting(service):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        busy = taken.getsockname()[1]
        svc = service(env={"ADMIN_PORT": str(busy)}, wait=False)
        assert svc.wait() == 1
        fatal = [e for e in svc.log_entries() if e.get("level") == "fatal"]
        assert fatal and fatal[-1]["msg"].startswith("Failed to start server admin listener: ")
        assert str(busy) in fatal[-1]["msg"] and "ADMIN_PORT" in fatal[-1]["msg"]


@pytest.mark.parametrize("value", ["65536", "-1", "metrics"])
def test_an_admin_port_that_is_no_port_number_stops_start_up(service, value):
    svc = service(env={"ADMIN_PORT": value}, wait=False)
    assert svc.wait() == 1
    fatal = [e for e in svc.log_entries() if e.get("level") == "fatal"]
    assert fatal and "ADMIN_PORT" in fatal[-1]["msg"] and value in fatal[-1]["msg"]


@pytest.fixture
def proxy(pg):
    with FaultProxy(pg.port) as p:
        yield p


def test_ready_follows_a_database_outage_and_live_does_not(service, proxy):
    svc = service(env={"DB_PORT": str(proxy.port)})
    org = Org(svc)
    assert admin_get(svc, "/ready").status_code == 200
    errors_before = Scrape(svc).value(PREFIX + "db_statement_errors_total", kind="unavailable")

    # As a stopped server: connections refused, those open cut.
    proxy.refuse()
    proxy.cut()
    r = admin_get(svc, "/ready")
    assert r.status_code == 503
    # The reason alone: the cause names the database's address, which is
    # for the log line only.
    assert r.json() == {"status": "unavailable", "reason": "database"}
    assert wait_for(lambda: "Error #01: ready: " in svc.stdout())
    cause = next(line for line in svc.stdout().splitlines() if "Error #01: ready: " in line)
    assert str(proxy.port) in cause
    assert admin_get(svc, "/live").status_code == 200
    assert org.call("GET", "/api/locations", timeout=15).status_code == 500
    # Counted as an outage.
    errors_after = Scrape(svc).value(PREFIX + "db_statement_errors_total", kind="unavailable")
    assert errors_after > errors_before

    # As a server that takes connections in and never answers: the ping
    # gives up after its second.
    proxy.hold()
    r = admin_get(svc, "/ready", timeout=5)
    assert r.status_code == 503 and r.json()["reason"] == "database"
    assert admin_get(svc, "/live").status_code == 200

    proxy.forward()
    assert wait_for(lambda: admin_get(svc, "/ready").status_code == 200, timeout=15)
    assert org.call("GET", "/api/locations").status_code == 200


def test_ready_is_503_while_draining_and_live_stays_200(service, pg, sql):
    svc = service(env={"PGAPPNAME": "kb_admin_drain"})
    org = Org(svc)
    lock = TableLock(pg, sql)
    try:
        pending = in_background(lambda: org.call("GET", "/api/locations", timeout=60))
        assert wait_for(lambda: lock.waiting("kb_admin_drain"))
        assert Scrape(svc).value(PREFIX + "http_requests_in_flight") == 1
        svc.proc.send_signal(signal.SIGTERM)
        assert wait_for(lambda: admin_get(svc, "/ready").status_code == 503)
        r = admin_get(svc, "/ready")
        assert r.json() == {"status": "unavailable", "reason": "draining"}
        assert admin_get(svc, "/live").status_code == 200
        assert svc.proc.poll() is None
    finally:
        lock.release()
    pending["thread"].join(30)
    assert pending["result"].status_code == 200
    assert svc.wait() == 0


def test_a_drain_delay_keeps_serving_after_ready_turns_503(service):
    # The time a balancer needs to see the 503 and take the instance out:
    # connections made meanwhile are still accepted and answered.
    svc = service(env={"SERVER_DRAIN_DELAY": "3"})
    org = Org(svc)
    svc.proc.send_signal(signal.SIGTERM)
    assert wait_for(lambda: admin_get(svc, "/ready").status_code == 503)
    with requests.Session() as fresh:
        r = fresh.get(f"{svc.url}/api/locations", headers=org.headers, timeout=10)
    assert r.status_code == 200
    assert svc.wait() == 0


# --- the listener's own bounds and its token ---------------------------------


def idle_clients(svc, count):
    """count connections to the admin port that never send a byte."""
    clients = []
    for _ in range(count):
        clients.append(socket.create_connection((svc.admin_host, svc.admin_port), timeout=30))
    return clients


def established_to(pid, port):
    """(accepted, waiting): connections to port the process has accepted, and
    those still in its listen backlog (their socket has no inode yet)."""
    mine = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            mine.add(link[8:-1])
    rows = {(fields[1], fields[2]): fields[9] for fields in tcp_table_rows()
            if fields[3] == "01" and port_of(fields[1]) == port}
    accepted = sum(1 for inode in rows.values() if inode in mine)
    waiting = sum(1 for inode in rows.values() if inode == "0")
    return accepted, waiting


def test_idle_admin_clients_leave_live_answered(service):
    # Idle connections are let go only after a minute here: /live is answered
    # because the bound leaves room for more than a balancer's checks.
    svc = service(env={"ADMIN_IDLE_TIMEOUT": "60"})
    clients = idle_clients(svc, 100)
    try:
        assert wait_for(lambda: established_to(svc.proc.pid, svc.admin_port) == (100, 0))
        r = admin_get(svc, "/live", timeout=30)
        assert (r.status_code, r.json()) == (200, {"status": "live"})
    finally:
        for c in clients:
            c.close()


@pytest.mark.parametrize("sent", [b"", b"GET /live HTTP/1.1\r\nHost: t\r\n"],
                         ids=["idle", "slow head"])
def test_an_idle_or_slow_admin_connection_is_let_go_after_the_idle_time_out(service, sent):
    svc = service(env={"ADMIN_IDLE_TIMEOUT": "1"})
    with socket.create_connection(("127.0.0.1", svc.admin_port), timeout=60) as client:
        client.sendall(sent)
        # Closed without an answer.
        assert client.recv(4096) == b""


def test_the_admin_connection_bound_holds_further_clients_in_the_backlog(service):
    svc = service(env={"ADMIN_MAX_CONNECTIONS": "2", "ADMIN_IDLE_TIMEOUT": "0"})
    first, second = idle_clients(svc, 2)
    assert wait_for(lambda: established_to(svc.proc.pid, svc.admin_port) == (2, 0))
    third = socket.create_connection(("127.0.0.1", svc.admin_port), timeout=30)
    try:
        third.sendall(b"GET /live HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        assert wait_for(lambda: established_to(svc.proc.pid, svc.admin_port) == (2, 1))
        first.close()
        # The place it leaves goes to the waiting one, which is answered.
        assert third.recv(4096).startswith(b"HTTP/1.1 200 OK\r\n")
    finally:
        for c in (first, second, third):
            c.close()


TOKEN = "admin-token-" + "7" * 20

AUTHORIZATIONS = [
    # (Authorization header or None, answered)
    (None, False),
    ("", False),
    ("Bearer", False),
    ("Bearer ", False),
    ("Bearer wrong", False),
    ("Bearer " + TOKEN[:-1], False),     # a prefix
    ("Bearer " + TOKEN + "7", False),    # longer
    ("Bearer  " + TOKEN, False),        # two spaces
    ("bearer " + TOKEN, False),
    ("Basic " + TOKEN, False),
    (TOKEN, False),
    ("Bearer " + TOKEN, True),
]


def test_with_a_token_every_admin_route_needs_it(service):
    svc = service(env={"ADMIN_TOKEN": TOKEN})
    for method, path in [("GET", "/live"), ("HEAD", "/live"), ("GET", "/ready"),
                         ("HEAD", "/ready"), ("GET", "/metrics")]:
        for authorization, answered in AUTHORIZATIONS:
            headers = {} if authorization is None else {"Authorization": authorization}
            r = requests.request(method, svc.admin_url + path, headers=headers, timeout=10)
            if answered:
                assert r.status_code == 200, (method, path)
            else:
                assert r.status_code == 401, (method, path, authorization)
                assert r.headers["WWW-Authenticate"] == "Bearer"
                if method == "GET":
                    assert r.json() == {"error": "Unauthorized"}
    # The API port does not know the admin token, nor need it.
    assert requests.get(svc.url + "/health", timeout=10).status_code == 200


def test_a_listener_open_to_the_network_needs_a_token(service):
    svc = service(env={"ADMIN_HOST": "0.0.0.0"}, wait=False)
    assert svc.wait() == 1
    fatal = [e for e in svc.log_entries() if e.get("level") == "fatal"]
    assert fatal and fatal[-1]["msg"].startswith("Failed to start server admin listener: ")
    assert "ADMIN_HOST 0.0.0.0" in fatal[-1]["msg"] and "ADMIN_TOKEN" in fatal[-1]["msg"]

    svc = service(env={"ADMIN_HOST": "0.0.0.0", "ADMIN_TOKEN": TOKEN})
    headers = {"Authorization": "Bearer " + TOKEN}
    assert requests.get(svc.admin_url + "/live", timeout=10).status_code == 401
    assert requests.get(svc.admin_url + "/live", headers=headers, timeout=10).status_code == 200


@pytest.mark.parametrize("host", ["localhost", "127.0.0.3"])
def test_a_loopback_listener_needs_no_token(service, host):
    svc = service(env={"ADMIN_HOST": host})
    assert requests.get(f"http://{host}:{svc.admin_port}/live", timeout=10).status_code == 200


# --- the metrics page --------------------------------------------------------


def test_request_counters_move_by_route_template_and_status(service):
    svc = service()
    org = Org(svc)
    missing = str(uuid.uuid4())
    before = Scrape(svc)
    for _ in range(3):
        assert org.call("GET", f"/api/items/{missing}").status_code == 404
    assert org.call("POST", "/api/locations", json=LOCATION).status_code == 201
    assert svc.get("/api/items/" + missing).status_code == 401
    assert requests.get(svc.url + "/no/such/" + missing, timeout=10).status_code == 404
    assert requests.delete(svc.url + "/nowhere", timeout=10).status_code == 404
    after = Scrape(svc)

    cases = [
        ("GET", "/api/items/:id", 404, 3),
        ("GET", "/api/items/:id", 401, 1),
        ("POST", "/api/locations", 201, 1),
        ("GET", "unmatched", 404, 1),
        ("DELETE", "unmatched", 404, 1),
    ]
    for method, route, status, moved in cases:
        delta = requests_total(after, method, route, status) - \
            requests_total(before, method, route, status)
        assert delta == moved, (method, route, status, delta)
    # Route templates only: no raw path ever becomes a label.
    assert missing not in after.text
    routes = {labels["route"] for labels in after.labelled(PREFIX + "http_requests_total")}
    assert all(route == "unmatched" or route.startswith("/") for route in routes)
    latency = PREFIX + "http_request_duration_seconds_count"
    assert after.value(latency, method="GET", route="/api/items/:id") - \
        before.value(latency, method="GET", route="/api/items/:id") == 4


def test_histograms_are_cumulative_and_end_in_their_count(service):
    svc = service()
    org = Org(svc)
    for _ in range(5):
        assert org.call("GET", "/api/locations").status_code == 200
    scrape = Scrape(svc)
    histograms = [f for f in scrape.families.values() if f.type == "histogram"]
    assert {f.name for f in histograms} >= {PREFIX + "http_request_duration_seconds",
                                            PREFIX + "db_statement_duration_seconds"}
    checked = 0
    for family in histograms:
        series = {}
        for s in family.samples:
            key = frozenset((k, v) for k, v in s.labels.items() if k != "le")
            series.setdefault(key, {"buckets": [], "count": None, "sum": None})
            if s.name.endswith("_bucket"):
                series[key]["buckets"].append((float(s.labels["le"]), s.value))
            elif s.name.endswith("_count"):
                series[key]["count"] = s.value
            elif s.name.endswith("_sum"):
                series[key]["sum"] = s.value
        for key, one in series.items():
            bounds = [le for le, _ in one["buckets"]]
            counts = [value for _, value in one["buckets"]]
            assert bounds == sorted(bounds) and math.isinf(bounds[-1]), (family.name, key)
            assert counts == sorted(counts), (family.name, key, counts)
            assert counts[-1] == one["count"], (family.name, key)
            assert one["sum"] >= 0
            checked += one["count"] > 0
    assert checked >= 2
    assert scrape.value(PREFIX + "http_request_duration_seconds_count", method="GET",
                        route="/api/locations") == 5
    assert scrape.value(PREFIX + "db_statement_duration_seconds_count") >= 5
    # Every route has its histogram before its first request.
    assert scrape.value(PREFIX + "http_request_duration_seconds_bucket", method="GET",
                        route="/api/items/search", le="+Inf") == 0
    assert (("route", "/api/items/search") in
            {item for labels in scrape.labelled(PREFIX + "http_request_duration_seconds_count")
             for item in labels.items()})


def test_pool_and_flight_gauges_agree_with_a_request_held_in_the_database(service, pg, sql):
    svc = service(env={"DB_MAX_CONNS": "5", "PASSWORD_HASH_QUEUE": "7",
                       "PGAPPNAME": "kb_admin_gauges"})
    org = Org(svc)
    idle = Scrape(svc)
    pool = {name: idle.value(PREFIX + "db_pool_" + name) for name in
            ("idle_connections", "busy_connections", "waiting_statements", "max_connections")}
    assert pool["max_connections"] == 5
    assert pool["busy_connections"] == 0 and pool["waiting_statements"] == 0
    assert 1 <= pool["idle_connections"] <= 5
    assert idle.value(PREFIX + "http_requests_in_flight") == 0
    assert idle.value(PREFIX + "password_hashing_max_jobs") == 7
    for state in ("queued", "running"):
        assert idle.value(PREFIX + "password_hashing_jobs", state=state) == 0
    assert idle.value(PREFIX + "password_hashing_refused_total") == 0

    lock = TableLock(pg, sql)
    try:
        pending = in_background(lambda: org.call("GET", "/api/locations", timeout=60))
        assert wait_for(lambda: lock.waiting("kb_admin_gauges"))
        held = Scrape(svc)
        assert held.value(PREFIX + "http_requests_in_flight") == 1
        assert held.value(PREFIX + "http_open_connections") >= 1
        busy = held.value(PREFIX + "db_pool_busy_connections")
        assert busy >= 1
        assert busy + held.value(PREFIX + "db_pool_idle_connections") <= 5
    finally:
        lock.release()
    pending["thread"].join(30)
    assert pending["result"].status_code == 200
    after = Scrape(svc)
    assert after.value(PREFIX + "http_requests_in_flight") == 0
    assert after.value(PREFIX + "db_pool_busy_connections") == 0


def test_process_and_build_figures(service):
    svc = service()
    scrape = Scrape(svc)
    version = subprocess.run([str(BINARY), "--version"], capture_output=True, text=True,
                             timeout=30).stdout.split()[-1]
    assert scrape.value(PREFIX + "build_info", version=version) == 1
    rss = scrape.value("process_resident_memory_bytes")
    assert 0.5 < rss / (svc.rss_kib() * 1024) < 2
    assert scrape.value("process_cpu_seconds_total") >= 0
    fds = scrape.value("process_open_fds")
    assert 0 < fds <= scrape.value("process_max_fds")
    assert abs(fds - len(os.listdir(f"/proc/{svc.proc.pid}/fd"))) <= 3
    started = scrape.value("process_start_time_seconds")
    assert time.time() - 120 < started <= time.time()
    # The admin listener counts the API only, not its own scrapes.
    again = Scrape(svc)
    assert not [labels for labels in again.labelled(PREFIX + "http_requests_total")
                if labels["route"] in ("/metrics", "/live", "/ready")]


# --- the default admin port taken by someone else ----------------------------

DEFAULT_ADMIN_PORT = 9464


def own_loopback_address():
    """A loopback address of this test's own (all of 127/8 reaches lo), so the
    default admin port on it is free of every other service on this host."""
    b = uuid.uuid4().bytes
    return f"127.{1 + b[0] % 254}.{1 + b[1] % 254}.{2 + b[2] % 253}"


def listening_socket(host, port):
    taken = socket.socket()
    taken.bind((host, port))
    taken.listen()
    return taken


def warnings_of(svc):
    return [e["msg"] for e in svc.log_entries() if e.get("level") == "warning"]


def test_a_taken_default_admin_port_leaves_the_api_served_with_one_warning(service):
    host = own_loopback_address()
    with listening_socket(host, DEFAULT_ADMIN_PORT):
        svc = service(env={"ADMIN_PORT": None, "ADMIN_HOST": host})
        # The warning is written before the API serves its first request.
        r = svc.get("/health")
        assert r.status_code == 200
        assert r.json()["status"] == "ok"
        warned = warnings_of(svc)
        assert len(warned) == 1, warned
        assert str(DEFAULT_ADMIN_PORT) in warned[0] and "ADMIN_PORT" in warned[0]
        assert listening_ports(svc.proc.pid) == {svc.port}
        Org(svc)  # the API itself works too, not only /health
    assert svc.stop() == 0


def test_a_free_default_admin_port_is_served_without_a_warning(service):
    host = own_loopback_address()
    svc = service(env={"ADMIN_PORT": None, "ADMIN_HOST": host})
    # The harness waits for the admin port only when it set one; the admin
    # listener opens after the API's.
    assert wait_for(lambda: port_open(DEFAULT_ADMIN_PORT, host))
    r = requests.get(f"http://{host}:{DEFAULT_ADMIN_PORT}/live", timeout=10)
    assert (r.status_code, r.json()) == (200, {"status": "live"})
    assert warnings_of(svc) == []


# The default's own number, given, is a port asked for: taken, it stops
# start-up as any other given port does.
@pytest.mark.parametrize("given", [
    {"env": {"ADMIN_PORT": str(DEFAULT_ADMIN_PORT)}},
    {"env": {"ADMIN_PORT": None}, "files": {".env": f"ADMIN_PORT={DEFAULT_ADMIN_PORT}\n"}},
], ids=["environment", "dotenv"])
def test_a_taken_admin_port_given_as_the_default_still_stops_start_up(service, given):
    host = own_loopback_address()
    with listening_socket(host, DEFAULT_ADMIN_PORT):
        svc = service(env={**given["env"], "ADMIN_HOST": host}, files=given.get("files"),
                      wait=False)
        assert svc.wait() == 1
        fatal = [e for e in svc.log_entries() if e.get("level") == "fatal"]
        assert fatal and fatal[-1]["msg"].startswith("Failed to start server admin listener: ")
        assert str(DEFAULT_ADMIN_PORT) in fatal[-1]["msg"] and "ADMIN_PORT" in fatal[-1]["msg"]
        assert warnings_of(svc) == []
