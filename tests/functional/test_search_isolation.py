"""Searches against the rest of the pool: however many searches wait, they
hold at most DB_MAX_SEARCH_CONNS pooled connections, so the other statements
keep answering; a search waiting for its turn is dropped when its client
leaves. A psql session's table lock keeps the combined searches waiting."""

import socket
import threading
import uuid

import pytest

from conftest import auth_headers, register, wait_for
from test_robustness import LockHolder

SEARCHES = 6
BOUND = 2


def waiting_on_lock(sql, app):
    rows = sql("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1 "
               "AND state = 'active' AND wait_event_type = 'Lock'", app)
    return int(rows[0][0])


def start_bounded(service, pg, sql, **env):
    """A service with four pooled connections, two of them for searches, an
    organization with an item, and the combined search's table locked."""
    app = "kb-isolation-" + uuid.uuid4().hex[:8]
    svc = service(env={"PGAPPNAME": app, "DB_MAX_CONNS": "4",
                       "DB_MAX_SEARCH_CONNS": str(BOUND), **env})
    token, _ = register(svc)
    headers = auth_headers(token)
    r = svc.post("/api/items", json={"name": "Bolt"}, headers=headers)
    assert r.status_code == 201, r.text
    lock = LockHolder(pg, sql, "LOCK TABLE item_placements IN ACCESS EXCLUSIVE MODE")
    return svc, headers, r.json(), lock, app


@pytest.fixture
def bounded(service, pg, sql):
    svc, headers, item, lock, app = start_bounded(service, pg, sql)
    try:
        yield svc, headers, item, lock, app
    finally:
        lock.release()


def searches_keep_to_their_pool(svc, headers, item, lock, app, sql):
    answers = []

    def search(n):
        answers.append(svc.get(f"/api/operations/search?q=bolt{n}", headers=headers,
                               timeout=60))

    workers = [threading.Thread(target=search, args=(n,)) for n in range(SEARCHES)]
    for worker in workers:
        worker.start()
    assert wait_for(lambda: waiting_on_lock(sql, app) == BOUND), waiting_on_lock(sql, app)
    for _ in range(20):
        r = svc.get(f"/api/items/{item['id']}", headers=headers, timeout=10)
        assert r.status_code == 200, r.text
        assert waiting_on_lock(sql, app) <= BOUND
    assert not answers, "a search ran past the lock"
    lock.release()
    for worker in workers:
        worker.join(60)
    assert sorted(r.status_code for r in answers) == [200] * SEARCHES


def test_waiting_searches_leave_the_rest_of_the_pool_to_other_statements(bounded, sql):
    searches_keep_to_their_pool(*bounded, sql)


# The setting of the searches' former limit beside other statements: any
# value, even one that is no number, starts the service with one warning
# naming it (unset, none), and the searches still keep to
# DB_MAX_SEARCH_CONNS alone.
@pytest.mark.parametrize("busy, warnings", [(None, 0), ("1", 1), (str(BOUND * 4), 1),
                                            ("none", 1)])
def test_the_retired_busy_search_limit_is_ignored_with_one_warning(service, pg, sql, busy,
                                                                   warnings):
    svc, headers, item, lock, app = start_bounded(service, pg, sql,
                                                  DB_BUSY_SEARCH_CONNS=busy)
    try:
        warned = [e["msg"] for e in svc.log_entries() if e.get("level") == "warning"]
        assert len(warned) == warnings, warned
        assert all("DB_BUSY_SEARCH_CONNS" in line for line in warned)
        searches_keep_to_their_pool(svc, headers, item, lock, app, sql)
    finally:
        lock.release()


def test_a_search_waiting_for_its_turn_is_dropped_when_its_client_leaves(bounded, sql):
    svc, headers, item, lock, app = bounded
    answers = []

    def search(n):
        answers.append(svc.get(f"/api/operations/search?q=held{n}", headers=headers,
                               timeout=60))

    holders = [threading.Thread(target=search, args=(n,)) for n in range(BOUND)]
    for holder in holders:
        holder.start()
    assert wait_for(lambda: waiting_on_lock(sql, app) == BOUND)
    leaving = socket.create_connection(("127.0.0.1", svc.port), timeout=10)
    header_lines = "".join(f"{k}: {v}\r\n" for k, v in headers.items())
    leaving.sendall(f"GET /api/operations/search?q=leaving HTTP/1.1\r\nHost: t\r\n"
                    f"{header_lines}\r\n".encode())
    # The lock is still held, so the search waits for a search's connection;
    # its request only ends when the wait is dropped.
    assert wait_for(lambda: svc.get("/health").status_code == 200)
    leaving.close()
    assert wait_for(lambda: "q=leaving" in svc.stdout()), "the leaving search was never dropped"
    assert waiting_on_lock(sql, app) == BOUND
    assert svc.get(f"/api/items/{item['id']}", headers=headers).status_code == 200
    lock.release()
    for holder in holders:
        holder.join(60)
    assert sorted(r.status_code for r in answers) == [200] * BOUND
