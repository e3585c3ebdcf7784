"""The limits around the pool: a statement that waits for a lock or runs past
DB_LOCK_TIMEOUT / DB_STATEMENT_TIMEOUT fails as any failing statement does
while the service goes on serving, and /ready answers on a connection of its
own, so a pool whose every connection waits does not read as a database
outage."""

import uuid

import pytest

from conftest import Org, wait_for
from fault_proxy import FaultProxy
from test_admin import PREFIX, Scrape, admin_get, in_background
from test_auth import service_log
from test_database_faults import LIST_FAILED
from test_robustness import LockHolder, RowLock, waiting_statements

LOCATIONS_LOCK = "LOCK TABLE storage_locations IN ACCESS EXCLUSIVE MODE"


def errors_of_kind(svc, kind):
    return Scrape(svc).value(PREFIX + "db_statement_errors_total", kind=kind)


def test_ready_stays_200_while_every_pooled_connection_waits(service, pg, sql):
    app = "kb-limits-" + uuid.uuid4().hex[:8]
    # No lock time-out, so the waits last as long as the test holds the lock.
    # Two connections for the lists, one for the searches.
    svc = service(env={"PGAPPNAME": app, "DB_MAX_CONNS": "3", "DB_MAX_SEARCH_CONNS": "1",
                       "DB_LOCK_TIMEOUT": "0"})
    org = Org(svc)
    assert admin_get(svc, "/ready").status_code == 200
    lock = LockHolder(pg, sql, LOCATIONS_LOCK)
    try:
        # More lists than the pool holds at its pipelines' depth: some wait
        # for a connection besides those waiting on the lock.
        pending = [in_background(lambda: org.call("GET", "/api/locations", timeout=60))
                   for _ in range(12)]
        assert wait_for(lambda: len(waiting_statements(sql, app)) == 2)
        assert wait_for(lambda: Scrape(svc).value(PREFIX + "db_pool_waiting_statements") > 0)
        for _ in range(3):
            r = admin_get(svc, "/ready", timeout=5)
            assert (r.status_code, r.json()) == (200, {"status": "ready"})
        assert all(p["thread"].is_alive() for p in pending)
    finally:
        lock.release()
    for p in pending:
        p["thread"].join(30)
        assert p["result"].status_code == 200


def list_locations(org, item):
    return org.call("GET", "/api/locations", timeout=30)


def rename_item(org, item):
    return org.call("PUT", f"/api/items/{item['id']}", json={"name": "After"}, timeout=30)


# Each request gets what its route answers when a statement fails for any
# reason: the list 500 with its body, the update the 404 its route gives for
# any failed step.
@pytest.mark.parametrize("limit,lock,request_,answer", [
    ("DB_LOCK_TIMEOUT", "table", list_locations, LIST_FAILED),
    ("DB_STATEMENT_TIMEOUT", "table", list_locations, LIST_FAILED),
    ("DB_LOCK_TIMEOUT", "row", rename_item, (404, {"error": "Item not found"})),
])
def test_a_statement_past_its_limit_fails_and_the_service_goes_on(service, pg, sql, limit, lock,
                                                                   request_, answer):
    app = "kb-limits-" + uuid.uuid4().hex[:8]
    env = {"PGAPPNAME": app, "DB_LOCK_TIMEOUT": "0", "DB_STATEMENT_TIMEOUT": "0", limit: "1"}
    svc = service(env=env)
    org = Org(svc)
    item = org.create_item("Before")
    holder = (LockHolder(pg, sql, LOCATIONS_LOCK) if lock == "table"
              else RowLock(pg, sql, "items", item["id"]))
    try:
        other_before = errors_of_kind(svc, "other")
        canceled_before = errors_of_kind(svc, "canceled")
        errors_before = len([m for level, m in service_log(svc) if level == "error"])
        r = request_(org, item)
        assert (r.status_code, r.json()) == answer
        # Counted and logged as a failed statement, not as a client that left.
        assert errors_of_kind(svc, "other") == other_before + 1
        assert errors_of_kind(svc, "canceled") == canceled_before
        assert len([m for level, m in service_log(svc) if level == "error"]) == errors_before + 1
        assert not waiting_statements(sql, app)
        # With the lock still held, everything else is served.
        r = org.call("GET", f"/api/items/{item['id']}")
        assert (r.status_code, r.json()["name"]) == (200, "Before")
        org.create_item("Other")
        assert admin_get(svc, "/ready").status_code == 200
    finally:
        holder.release()
    assert request_(org, item).status_code == 200


def test_checks_at_once_against_a_silent_database_each_get_503_and_recover(service, pg):
    with FaultProxy(pg.port) as proxy:
        svc = service(env={"DB_PORT": str(proxy.port)})
        assert admin_get(svc, "/ready").status_code == 200
        # Taken in, never answered: the checks take the one connection in
        # turn and none waits beyond its own second.
        proxy.hold()
        proxy.cut()
        checks = [in_background(lambda: admin_get(svc, "/ready", timeout=5)) for _ in range(8)]
        for check in checks:
            check["thread"].join(10)
            r = check["result"]
            assert (r.status_code, r.json()["reason"]) == (503, "database")
        proxy.forward()
        assert wait_for(lambda: admin_get(svc, "/ready").status_code == 200, timeout=15)
