"""The service when its database misbehaves: an outage and a restart, a
connection cut in the middle of a statement, a server that takes connections
in and never answers, and more requests at once than the pool may open
connections. A fault proxy sits between the service and the database."""

import os
import subprocess
import threading
import uuid

import pytest
import requests

from conftest import PG_BIN, Org, _as_postgres, wait_for
from fault_proxy import FaultProxy
from test_admin import PREFIX, Scrape
from test_auth import register_body, service_log

LIST_FAILED = (500, {"error": "Failed to get locations"})
CREATE_FAILED = (500, {"error": "Failed to create location"})
LOCATION = {"name": "Shelf", "address": "Dock 1", "type": "shelf"}


@pytest.fixture
def proxy(pg):
    with FaultProxy(pg.port) as p:
        yield p


class Tenant:
    """A service behind the proxy and a registered organization of it."""

    def __init__(self, service, proxy, env=None):
        self.svc = service(env={"DB_PORT": str(proxy.port), **(env or {})})
        self.org = Org(self.svc)

    def list(self, timeout=30):
        r = self.org.call("GET", "/api/locations", timeout=timeout)
        return r.status_code, r.json()

    def create(self, timeout=30):
        r = self.org.call("POST", "/api/locations", json=LOCATION, timeout=timeout)
        return r.status_code, r.json()

    def healthy(self):
        r = self.svc.get("/health", timeout=5)
        return r.status_code == 200 and r.json()["status"] == "ok"


def answers_normally(tenant):
    status, body = tenant.create()
    assert status == 201, body
    status, body = tenant.list()
    assert status == 200 and body is not None and len(body) >= 1, body


def test_requests_during_an_outage_fail_and_the_next_ones_succeed(service, proxy):
    tenant = Tenant(service, proxy)
    answers_normally(tenant)
    proxy.refuse()
    proxy.cut()
    assert tenant.list(timeout=15) == LIST_FAILED
    assert tenant.create(timeout=15) == CREATE_FAILED
    assert tenant.healthy()
    proxy.forward()
    answers_normally(tenant)
    assert tenant.svc.proc.poll() is None


def test_a_database_restart_is_survived(service, pg):
    if pg.datadir is None:
        pytest.skip("the cluster belongs to someone else (KB_TEST_PGPORT)")
    svc = service()
    org = Org(svc)
    assert org.call("GET", "/api/locations").status_code == 200
    root = pg.datadir.parent
    ctl = [str(PG_BIN / "pg_ctl"), "-D", str(pg.datadir), "-w"]
    _as_postgres(ctl + ["-m", "fast", "stop"])
    try:
        r = org.call("GET", "/api/locations", timeout=15)
        assert (r.status_code, r.json()) == LIST_FAILED
    finally:
        _as_postgres(ctl + ["-l", str(root / "server.log"), "-o",
                            f"-p {pg.port} -k {root} -c listen_addresses=127.0.0.1 "
                            "-c fsync=off", "start"])
    r = org.call("POST", "/api/locations", json=LOCATION)
    assert r.status_code == 201, r.text
    r = org.call("GET", "/api/locations")
    assert r.status_code == 200 and len(r.json()) == 1, r.text


def test_a_connection_cut_mid_statement_fails_only_that_request(service, proxy, pg, sql):
    tenant = Tenant(service, proxy, env={"PGAPPNAME": "kb_fault_cut"})
    answers_normally(tenant)
    # A lock held by another session keeps the service's statement running.
    locker = subprocess.Popen(
        pg.psql_args(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
        env={**os.environ, "PGAPPNAME": "kb_fault_locker"})
    try:
        locker.stdin.write("BEGIN; LOCK TABLE storage_locations IN ACCESS EXCLUSIVE MODE;\n"
                           "SELECT pg_sleep(30);\n")
        locker.stdin.flush()
        assert wait_for(lambda: sql("SELECT count(*) FROM pg_locks WHERE mode = "
                                    "'AccessExclusiveLock' AND granted AND relation = "
                                    "'storage_locations'::regclass")[0][0] == "1")
        answer = {}
        caller = threading.Thread(target=lambda: answer.update(result=tenant.list()))
        caller.start()
        assert wait_for(lambda: sql("SELECT count(*) FROM pg_stat_activity WHERE "
                                    "application_name = 'kb_fault_cut' AND "
                                    "wait_event_type = 'Lock'")[0][0] == "1")
        proxy.cut()
        caller.join(30)
        assert answer.get("result") == LIST_FAILED
    finally:
        locker.kill()
        locker.wait()
        # The server notices the killed client only when its sleep ends; until
        # then the lock would hold up the check below.
        sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
            "WHERE application_name = 'kb_fault_locker'")
    answers_normally(tenant)


def test_a_database_that_never_answers_leaves_health_served(service, proxy):
    tenant = Tenant(service, proxy, env={"DB_MAX_CONNS": "2"})
    answers_normally(tenant)
    proxy.hold()
    proxy.cut()
    outcomes = []

    def call():
        try:
            outcomes.append(tenant.list(timeout=2)[0])
        except requests.exceptions.ReadTimeout:
            outcomes.append("waited")

    callers = [threading.Thread(target=call) for _ in range(4)]
    for caller in callers:
        caller.start()
    for _ in range(5):
        assert tenant.healthy()
    for caller in callers:
        caller.join(30)
    assert len(outcomes) == 4 and all(o in (500, "waited") for o in outcomes), outcomes
    # The waits of the clients that went away give their places back.
    proxy.forward()
    answers_normally(tenant)


@pytest.mark.parametrize("bound", [1, 3])
def test_more_requests_than_connections_all_succeed(service, proxy, bound):
    tenant = Tenant(service, proxy, env={"DB_MAX_CONNS": str(bound)})
    answers_normally(tenant)
    proxy.reset_counts()
    proxy.latency = 0.05  # so the requests overlap
    results = []

    def call():
        results.append(tenant.list())

    callers = [threading.Thread(target=call) for _ in range(4 * bound + 4)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join(60)
    assert len(results) == len(callers)
    assert all(status == 200 and len(body) == 1 for status, body in results), results
    # Each pool keeps at least one connection, so with a bound of 1 the
    # searches' pool has its own too, which the webhook dispatcher's polls
    # keep open.
    assert 1 <= proxy.most_upstream <= max(bound, 2), proxy.most_upstream


def test_registration_during_an_outage_fails_as_the_organizations_insert(service, proxy):
    svc = service(env={"DB_PORT": str(proxy.port)})
    proxy.refuse()
    proxy.cut()
    r = svc.post("/api/auth/register", json=register_body(), timeout=15)
    assert (r.status_code, r.json()) == (500, {"error": "Registration failed"})
    # Logged before the answer was written.
    errors = [message for level, message in service_log(svc) if level == "error"]
    assert len(errors) == 1, errors
    assert errors[0].startswith("Failed to create organization: failed to create organization: ")
    proxy.forward()
    r = svc.post("/api/auth/register", json=register_body(), timeout=15)
    assert r.status_code == 201, r.text


STATEMENT_ERRORS = PREFIX + "db_statement_errors_total"
PLACEMENT_NOT_FOUND = b'{"error":"Placement not found"}'


def statement_errors(svc):
    return {labels["kind"]: Scrape(svc).value(STATEMENT_ERRORS, **labels)
            for labels in Scrape(svc).labelled(STATEMENT_ERRORS)}


# Move and re-count answer 404 "Placement not found" for any failure of the
# placement's look-up; the service's error line and the statement errors by
# kind tell an outage from a missing placement.
@pytest.mark.parametrize("step", ["move", "recount"])
def test_an_outage_on_a_look_up_answers_as_a_missing_row_and_counts_as_an_outage(
        service, proxy, step):
    tenant = Tenant(service, proxy)
    org, svc = tenant.org, tenant.svc
    location = org.location()
    placement = org.place(org.item(), location)
    change = (lambda pid: org.move(pid, location)) if step == "move" else \
        (lambda pid: org.recount(pid, 3))

    def last_error():
        return [m for level, m in service_log(svc) if level == "error"][-1]

    before = statement_errors(svc)
    missing = change(uuid.uuid4())
    assert (missing.status_code, missing.content) == (404, PLACEMENT_NOT_FOUND)
    assert last_error() == ("Item placement not found or not accessible: "
                            "item placement not found")
    # A missing row is no failed statement.
    assert statement_errors(svc) == before

    proxy.refuse()
    proxy.cut()
    cut_off = change(placement["id"])
    assert (cut_off.status_code, cut_off.content) == (404, PLACEMENT_NOT_FOUND)
    assert cut_off.headers["Content-Type"] == missing.headers["Content-Type"]
    logged = last_error()
    assert logged.startswith("Item placement not found or not accessible: "
                             "failed to get item placement: "), logged
    after = statement_errors(svc)
    assert after["unavailable"] > before["unavailable"], after
    assert {k: v for k, v in after.items() if k != "unavailable"} == \
        {k: v for k, v in before.items() if k != "unavailable"}

    proxy.forward()
    assert change(placement["id"]).status_code == 200
