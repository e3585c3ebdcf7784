"""Statements of many requests sharing pooled connections (DB_PIPELINE_DEPTH):
a statement waiting on a lock holds up only its own connection, a departing
client's statement is dropped or cancelled without touching anyone else's,
a broken connection fails exactly the statements it carried, and the two
look-ups of place-item go out together. The service runs on one core (so one
I/O thread and one pool) with fewer connections than requests; a psql
session's table lock keeps chosen statements waiting."""

import socket
import threading
import time
import uuid

import pytest

from conftest import Org, wait_for
from fault_proxy import FaultProxy
from test_admin import PREFIX, Scrape
from test_robustness import LockHolder

ONE_CORE = ("taskset", "-c", "0")
# Longer than a pipeline may go without moving before it is taken as stuck.
# Being stuck is a matter of time passing with nothing moving, and nothing
# the service shows marks the moment: the sleeps of STALLED are the condition
# under test, not a wait for an event.
STALLED = 0.1
LOCATIONS_LOCK = "LOCK TABLE storage_locations IN ACCESS EXCLUSIVE MODE"


def waiting_on_lock(sql, app):
    rows = sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 "
               "AND state = 'active' AND wait_event_type = 'Lock'", app)
    return int(rows[0][0])


def sessions(sql, app):
    """The service's sessions but the searches' pool's one the webhook
    dispatcher keeps polling on (its only statement here: nothing is owed)."""
    return int(sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 "
                   "AND query NOT LIKE 'WITH RECURSIVE owed%'", app)[0][0])


class Calls:
    """Requests sent from threads of their own; answers keyed by name."""

    def __init__(self):
        self.answers, self.threads = {}, []

    def start(self, name, call):
        def run():
            try:
                self.answers[name] = call()
            except Exception as failure:  # noqa: BLE001 - reported by the test
                self.answers[name] = failure
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        self.threads.append(thread)

    def join(self, timeout=60):
        for thread in self.threads:
            thread.join(timeout)

    def status(self, name):
        answer = self.answers.get(name)
        return getattr(answer, "status_code", answer)


def pipelined_service(service, bound, depth="8", port=None):
    app = "kb-pipe-" + uuid.uuid4().hex[:8]
    # `bound` connections for the statements here, one more for the searches'
    # own pool.
    env = {"PGAPPNAME": app, "DB_MAX_CONNS": str(bound + 1), "DB_MAX_SEARCH_CONNS": "1",
           "DB_PIPELINE_DEPTH": depth}
    if port is not None:
        env["DB_PORT"] = str(port)
    svc = service(env=env, prefix=ONE_CORE)
    org = Org(svc)
    return svc, org, app


def raw_get(svc, org, path):
    """A GET sent on a socket of its own, left open; close it to depart."""
    client = socket.create_connection(("127.0.0.1", svc.port), timeout=10)
    lines = "".join(f"{k}: {v}\r\n" for k, v in org.headers.items())
    client.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\n{lines}\r\n".encode())
    return client


def test_a_statement_waiting_on_a_lock_holds_up_only_its_own_connection(service, pg, sql):
    svc, org, app = pipelined_service(service, bound=2)
    item, location = org.item(), org.location()
    lock = LockHolder(pg, sql, LOCATIONS_LOCK)
    calls = Calls()
    try:
        calls.start("blocked", lambda: org.call("GET", f"/api/locations/{location}", timeout=60))
        assert wait_for(lambda: waiting_on_lock(sql, app) == 1)
        time.sleep(STALLED)
        # More requests at once than connections: they all go to the
        # connection that is moving, never behind the stuck statement.
        for n in range(16):
            calls.start(n, lambda: org.call("GET", f"/api/items/{item}", timeout=30))
        for thread in calls.threads[1:]:
            thread.join(30)
        assert [calls.status(n) for n in range(16)] == [200] * 16, calls.answers
        assert "blocked" not in calls.answers
        assert waiting_on_lock(sql, app) == 1
        assert sessions(sql, app) <= 2
    finally:
        lock.release()
    calls.join()
    assert calls.status("blocked") == 200


def test_a_departing_clients_statement_is_dropped_or_cancelled_and_no_other(service, pg, sql):
    svc, org, app = pipelined_service(service, bound=1)
    item, location = org.item(), org.location()
    lock = LockHolder(pg, sql, LOCATIONS_LOCK)
    calls = Calls()
    try:
        # Running alone on the only connection: cancelled on the server, and
        # the connection serves the next statement.
        leaving = raw_get(svc, org, f"/api/locations/{location}")
        assert wait_for(lambda: waiting_on_lock(sql, app) == 1)
        leaving.close()
        assert wait_for(lambda: waiting_on_lock(sql, app) == 0), "the statement was not cancelled"
        assert org.call("GET", f"/api/items/{item}").status_code == 200

        # Not sent yet (the only connection is stuck): dropped, its request
        # ends while the lock is still held.
        calls.start("staying", lambda: org.call("GET", f"/api/locations/{location}", timeout=60))
        assert wait_for(lambda: waiting_on_lock(sql, app) == 1)
        time.sleep(STALLED)
        missing = uuid.uuid4()
        leaving = raw_get(svc, org, f"/api/items/{missing}")
        assert wait_for(lambda: Scrape(svc).value(PREFIX + "db_pool_waiting_statements") == 1), \
            "the statement never waited for the connection"
        leaving.close()
        assert wait_for(lambda: str(missing) in svc.stdout()), "the waiting statement was kept"
        assert "staying" not in calls.answers
    finally:
        lock.release()
    calls.join()
    assert calls.status("staying") == 200


def status_of(client):
    """The status code of the answer arriving on a raw client socket."""
    head = b""
    while b"\r\n" not in head:
        chunk = client.recv(4096)
        if not chunk:
            return None
        head += chunk
    return int(head.split(b" ", 2)[1])


@pytest.mark.parametrize("departing", ["running", "behind"])
def test_a_departing_client_never_cancels_another_clients_statement(service, pg, sql, departing):
    svc, org, app = pipelined_service(service, bound=1)
    location = org.location()
    lock = LockHolder(pg, sql, LOCATIONS_LOCK)
    try:
        # Sent back to back, so the second most likely goes out behind the
        # first on the only connection: then a cancel could only be sent
        # for the running one, and with something behind it is not sent.
        clients = {name: raw_get(svc, org, f"/api/locations/{location}")
                   for name in ("running", "behind")}
        assert wait_for(lambda: waiting_on_lock(sql, app) == 1)
        clients[departing].close()
        # The service's one I/O thread takes its events in the order they
        # came: by the time it answers a request sent after the departure, it
        # has read the departure.
        assert svc.get("/health").status_code == 200
        # A cancel not sent leaves nothing to wait for: the half second is
        # the time a wrongly sent one would take to land on the server, an
        # observation window rather than an ordering.
        time.sleep(0.5)
        assert waiting_on_lock(sql, app) == 1
    finally:
        lock.release()
    staying = "behind" if departing == "running" else "running"
    assert status_of(clients[staying]) == 200
    clients[staying].close()


def test_a_broken_connection_fails_exactly_the_statements_it_carried(service, pg, sql):
    with FaultProxy(pg.port) as proxy:
        svc, org, app = pipelined_service(service, bound=2, port=proxy.port)
        item, location = org.item(), org.location()
        lock = LockHolder(pg, sql, LOCATIONS_LOCK)
        calls = Calls()
        try:
            # One stuck statement on each connection: both pipelines stall.
            for n in range(2):
                calls.start(f"sent{n}",
                            lambda: org.call("GET", f"/api/locations/{location}", timeout=60))
                assert wait_for(lambda: waiting_on_lock(sql, app) == n + 1)
                time.sleep(STALLED)
            # These find no connection that moves and wait for a place.
            for n in range(3):
                calls.start(f"waiting{n}", lambda: org.call("GET", f"/api/items/{item}",
                                                            timeout=60))
            proxy.reset_counts()
            assert wait_for(lambda: Scrape(svc).value(PREFIX + "db_pool_waiting_statements") == 3)
            proxy.cut()
            for thread in calls.threads:
                thread.join(30)
            # The handler answers any failed look-up as a missing location.
            assert [calls.status(f"sent{n}") for n in range(2)] == [404, 404], calls.answers
            assert [calls.status(f"waiting{n}") for n in range(3)] == [200] * 3, calls.answers
            # The two of the statements here, and the searches' pool's one,
            # which the webhook dispatcher's polls open again after the cut.
            assert proxy.most_upstream <= 3
        finally:
            lock.release()
        assert org.call("GET", f"/api/locations/{location}").status_code == 200


@pytest.mark.parametrize("depth", ["1", "8"])
def test_place_item_sends_its_two_look_ups_together(service, pg, sql, depth):
    svc, org, app = pipelined_service(service, bound=4, depth=depth)
    item, location = org.item(), org.location()
    lock = LockHolder(pg, sql, "LOCK TABLE items, storage_locations IN ACCESS EXCLUSIVE MODE")
    calls = Calls()
    try:
        calls.start("place", lambda: org.call(
            "POST", "/api/operations/place-item", timeout=60,
            json={"item_id": item, "location_id": location, "quantity": 1}))
        if depth == "1":
            # A connection each, both waiting on the lock at once.
            assert wait_for(lambda: waiting_on_lock(sql, app) == 2), waiting_on_lock(sql, app)
        else:
            # Both in flight at once, on one connection or two.
            assert wait_for(lambda: Scrape(svc).value(
                PREFIX + "db_pool_pipelined_statements") == 2)
    finally:
        lock.release()
    calls.join()
    assert calls.status("place") == 201, calls.answers


def test_place_item_with_neither_record_found_fails_on_the_item_only(service):
    svc, org, app = pipelined_service(service, bound=2)
    missing_item, missing_location = str(uuid.uuid4()), str(uuid.uuid4())
    location = org.location()
    answers = []
    for location_id in (location, missing_location):
        r = org.call("POST", "/api/operations/place-item",
                     json={"item_id": missing_item, "location_id": location_id, "quantity": 1})
        answers.append((r.status_code, r.json()))
    assert answers[0] == answers[1], answers
    placing = f"Placing item: {missing_item} in location: {missing_location}"
    assert wait_for(lambda: placing in svc.stderr())
    after = svc.stderr().split(placing, 1)[1]
    assert "Item not found or not accessible: item not found" in after
    assert "Location not found" not in after
