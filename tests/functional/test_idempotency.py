"""Writes under an Idempotency-Key: one run per key of an organization, the
answer kept with the change in one transaction and sent again to every retry.
Every test makes its own organization and keys."""

import json
import os
import socket
import subprocess
import threading
import uuid
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import Org, auth_headers, wait_for

JSON_TYPE = "application/json; charset=utf-8"
PLACE = "/api/operations/place-item"


def new_key():
    return "retry-" + uuid.uuid4().hex


def keyed(key):
    return {"Idempotency-Key": key}


def call(org, method, path, key, **kw):
    return org.api.request(method, path, headers={**org.headers, **keyed(key)}, **kw)


@pytest.fixture
def shelf(org):
    """An item and a location to place it in, and the place-item body."""
    item, location = org.item(), org.location()
    return org, item, {"item_id": item, "location_id": location, "quantity": 3}


def assert_replay_of(first, again):
    assert again.status_code == first.status_code
    assert again.headers["Content-Type"] == first.headers["Content-Type"]
    assert again.content == first.content
    assert again.headers["Idempotent-Replayed"] == "true"
    assert "Idempotent-Replayed" not in first.headers


# --- the header ---------------------------------------------------------------


@pytest.mark.parametrize("key", [b"", b"x" * 256, b"two words", b"caf\xc3\xa9", b"tab\there"])
def test_a_malformed_key_is_refused_before_anything_runs(shelf, key):
    org, item, body = shelf
    r = org.api.request("POST", PLACE, headers={**org.headers, "Idempotency-Key": key}, json=body)
    assert r.status_code == 400, r.text
    assert r.json() == {"error": "Invalid idempotency key"}
    assert org.placements_of_item(item) is None


def test_keys_of_visible_characters_are_taken_whole_quotes_included(shelf):
    org, item, body = shelf
    base = new_key()
    for key in ["x" * 255, f'"{base}"', base, "!~"]:
        r = call(org, "POST", PLACE, key, json=body)
        assert r.status_code == 201, (key, r.text)
        assert "Idempotent-Replayed" not in r.headers
    assert len(org.placements_of_item(item)) == 4


def test_requests_without_a_key_and_reads_run_as_before(shelf):
    org, item, body = shelf
    assert org.place(item, body["location_id"], 3)["quantity"] == 3
    assert org.place(item, body["location_id"], 3)["quantity"] == 3
    key = new_key()
    reads = [call(org, "GET", f"/api/items/{item}", key) for _ in range(2)]
    assert [r.status_code for r in reads] == [200, 200]
    assert all("Idempotent-Replayed" not in r.headers for r in reads)
    # The account's own steps take no key either.
    r = call(org, "PUT", "/api/auth/password", "not valid at all",
             json={"current_password": "wrong", "new_password": "password456"})
    assert r.json() != {"error": "Invalid idempotency key"}


# --- first use and replays ----------------------------------------------------


def test_a_retry_gets_the_first_answer_and_nothing_runs_again(shelf):
    org, item, body = shelf
    key = new_key()
    first = call(org, "POST", PLACE, key, json=body)
    assert first.status_code == 201, first.text
    assert_replay_of(first, call(org, "POST", PLACE, key, json=body))
    # Even once the placement is gone, the retry is answered as it was.
    placement = first.json()["id"]
    assert org.call("DELETE", f"/api/operations/placements/{placement}").status_code == 204
    assert_replay_of(first, call(org, "POST", PLACE, key, json=body))
    assert org.placements_of_item(item) is None
    assert [e["kind"] for e in org.entries(placement_id=placement)] == ["placed", "removed"]


def test_a_failure_below_500_is_kept_like_a_success(shelf):
    org, item, body = shelf
    key = new_key()
    first = call(org, "POST", PLACE, key, json={**body, "quantity": 0})
    assert first.status_code == 400, first.text
    assert_replay_of(first, call(org, "POST", PLACE, key, json={**body, "quantity": 0}))
    assert org.placements_of_item(item) is None


def test_a_key_of_another_request_is_refused(api, shelf):
    org, item, body = shelf
    key = new_key()
    assert call(org, "POST", PLACE, key, json=body).status_code == 201
    created = org.call("POST", f"/api/organizations/{org.id}/api-keys",
                       json={"name": "scanner", "role": "editor"}).json()
    scanner = auth_headers(created["key"])
    others = [
        ("other body", lambda: call(org, "POST", PLACE, key, json={**body, "quantity": 4})),
        ("same members, other bytes",
         lambda: call(org, "POST", PLACE, key, data=json.dumps(body, separators=(",", ":")))),
        ("other route", lambda: call(org, "POST", "/api/items", key, json={"name": "Nut"})),
        ("other caller", lambda: api.post(PLACE, headers={**scanner, **keyed(key)}, json=body)),
    ]
    for name, send in others:
        r = send()
        assert r.status_code == 422, (name, r.text)
        assert r.json() == {"error": "Idempotency key reused for a different request"}
    assert len(org.placements_of_item(item)) == 1


def test_a_key_belongs_to_its_organization(api, shelf):
    org, _, body = shelf
    key = new_key()
    assert call(org, "POST", PLACE, key, json=body).status_code == 201
    other = Org(api)
    r = call(other, "POST", "/api/items", key, json={"name": "Nut"})
    assert r.status_code == 201, r.text
    assert "Idempotent-Replayed" not in r.headers


def test_stores_that_open_their_own_transaction_run_inside_the_keys(org):
    created = org.call("POST", f"/api/organizations/{org.id}/api-keys",
                       json={"name": "ci", "role": "viewer"}).json()
    path = f"/api/organizations/{org.id}/api-keys/{created['id']}"
    key = new_key()
    first = call(org, "DELETE", path, key)
    assert first.status_code == 204, first.text
    assert_replay_of(first, call(org, "DELETE", path, key))
    assert org.call("GET", f"/api/organizations/{org.id}/api-keys").json() in (None, [])
    # The deleted key no longer signs anything.
    assert org.api.get("/api/items", headers=auth_headers(created["key"])).status_code == 401


def test_an_answer_handing_out_a_secret_is_not_kept_but_its_change_is(org):
    """A new API key is stored only as its digest, so its answer is never
    kept in clear: a retry makes another key."""
    path = f"/api/organizations/{org.id}/api-keys"
    key = new_key()
    body = {"name": "scanner", "role": "viewer"}
    first = call(org, "POST", path, key, json=body)
    assert first.status_code == 201, first.text
    assert org.api.get("/api/items", headers=auth_headers(first.json()["key"])).status_code == 200
    again = call(org, "POST", path, key, json=body)
    assert again.status_code == 201, again.text
    assert "Idempotent-Replayed" not in again.headers
    assert again.json()["key"] != first.json()["key"]
    listed = org.call("GET", path).json()
    assert sorted(k["id"] for k in listed) == sorted([first.json()["id"], again.json()["id"]])


# --- failures, races and cuts -------------------------------------------------


def test_an_answer_of_500_is_not_kept_and_its_change_is_undone(shelf, sql):
    org, item, body = shelf
    # Every placement of this organization fails in the database for a while.
    trigger = f"fail_{uuid.uuid4().hex[:12]}"
    sql(f"CREATE FUNCTION {trigger}() RETURNS trigger LANGUAGE plpgsql AS "
        f"$$BEGIN RAISE EXCEPTION 'refused for the test'; END$$")
    sql(f"CREATE TRIGGER {trigger} BEFORE INSERT ON item_placements FOR EACH ROW "
        f"WHEN (NEW.organization_id = '{org.id}') EXECUTE FUNCTION {trigger}()")
    key = new_key()
    try:
        failed = call(org, "POST", PLACE, key, json=body)
        assert failed.status_code == 500, failed.text
    finally:
        sql(f"DROP TRIGGER {trigger} ON item_placements")
        sql(f"DROP FUNCTION {trigger}()")
    retried = call(org, "POST", PLACE, key, json=body)
    assert retried.status_code == 201, retried.text
    assert "Idempotent-Replayed" not in retried.headers
    assert len(org.placements_of_item(item)) == 1


def test_a_key_held_elsewhere_answers_in_progress(shelf, pg, sql):
    """Another transaction (another instance's first run) holds the key."""
    org, item, body = shelf
    key = new_key()
    name = f"holder-{uuid.uuid4().hex[:12]}"
    holder = subprocess.Popen(pg.psql_args(), stdin=subprocess.PIPE, text=True,
                              env={**os.environ, "PGAPPNAME": name})
    try:
        holder.stdin.write("BEGIN;\n"
                           f"SELECT pg_advisory_xact_lock(hashtextextended('{org.id} ' || "
                           f"$k${key}$k$, 0));\n")
        holder.stdin.flush()
        assert wait_for(lambda: sql(
            "SELECT 1 FROM pg_stat_activity AS a JOIN pg_locks AS l ON l.pid = a.pid "
            "WHERE a.application_name = $1 AND l.locktype = 'advisory' AND l.granted", name))
        r = call(org, "POST", PLACE, key, json=body)
        assert r.status_code == 409, r.text
        assert r.headers["Retry-After"] == "1"
        assert r.json() == {"error": "A request with this idempotency key is in progress"}
        assert org.placements_of_item(item) is None
    finally:
        holder.communicate("ROLLBACK;\n", timeout=10)
        assert holder.returncode == 0
    assert call(org, "POST", PLACE, key, json=body).status_code == 201


def test_racing_requests_with_one_key_run_once(shelf):
    org, item, body = shelf
    key = new_key()
    start = threading.Barrier(8)

    def send(_):
        start.wait()
        return call(org, "POST", PLACE, key, json=body)

    with ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(send, range(8)))
    assert {r.status_code for r in answers} <= {201, 409}, [r.text for r in answers]
    assert all(r.headers["Retry-After"] == "1" for r in answers if r.status_code == 409)
    created = {r.content for r in answers if r.status_code == 201}
    assert len(created) <= 1
    [placement] = org.placements_of_item(item)
    retried = call(org, "POST", PLACE, key, json=body)
    assert retried.json() == placement and retried.headers["Idempotent-Replayed"] == "true"
    assert created <= {retried.content}


def test_a_request_whose_connection_is_cut_is_answered_on_retry(shelf):
    org, item, body = shelf
    key = new_key()
    payload = (f'{{"item_id": "{item}", "location_id": "{body["location_id"]}", '
               f'"quantity": 3}}').encode()
    head = (f"POST {PLACE} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Authorization: {org.headers['Authorization']}\r\nIdempotency-Key: {key}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(payload)}\r\n\r\n")
    with socket.create_connection(("127.0.0.1", org.api.port)) as s:
        s.sendall(head.encode() + payload)
    # The answer is lost; the work is done all the same.
    assert wait_for(lambda: org.placements_of_item(item))
    retried = call(org, "POST", PLACE, key, data=payload)
    assert retried.status_code == 201, retried.text
    assert retried.headers["Idempotent-Replayed"] == "true"
    assert [retried.json()] == org.placements_of_item(item)


# --- lifetime -----------------------------------------------------------------


def test_a_kept_answer_outlives_a_restart(service):
    svc = service()
    org = Org(svc)
    key = new_key()
    first = call(org, "POST", "/api/items", key, json={"name": "Bolt"})
    assert first.status_code == 201, first.text
    svc.stop()
    org.api = service(env={"JWT_SECRET": svc.env["JWT_SECRET"]})
    assert_replay_of(first, call(org, "POST", "/api/items", key, json={"name": "Bolt"}))


def test_keys_are_forgotten_and_purged_after_their_time(service, sql):
    # A few seconds' lifetime for the test; the default is a day.
    svc = service(env={"IDEMPOTENCY_KEY_TTL_HOURS": "0.0003"})
    org = Org(svc)
    key = new_key()
    assert call(org, "POST", "/api/items", key, json={"name": "Bolt"}).status_code == 201
    kept = "SELECT count(*) FROM idempotency_keys WHERE organization_id = $1"
    assert sql(kept, org.id) == [("1",)]
    # The background purge removes it once it has expired (a 422 meanwhile
    # would depend on how fast this machine is).
    assert wait_for(lambda: sql(kept, org.id) == [("0",)])
    r = call(org, "POST", "/api/items", key, json={"name": "Nut"})
    assert r.status_code == 201, r.text
    assert "Idempotent-Replayed" not in r.headers


@pytest.mark.parametrize("ttl", ["0", "-1", "day", "1e9"])
def test_a_key_lifetime_that_is_no_span_stops_the_start(service, ttl):
    svc = service(env={"IDEMPOTENCY_KEY_TTL_HOURS": ttl}, wait=False)
    assert svc.wait() != 0
    assert "IDEMPOTENCY_KEY_TTL_HOURS" in svc.stderr() + svc.stdout()
