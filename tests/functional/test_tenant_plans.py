"""Every statement the service sends that touches a tenant's rows is
routable by tenant: each scan of a tenant table in its plan carries the
organization_id condition, so a database sharded by organization_id can send
the statement to one shard.

How the statements are gathered: the service runs with
DB_PREPARED_STATEMENTS=off behind a small recording proxy, so every statement
goes over the wire as an unnamed Parse message whose text the proxy keeps.
The test drives every route (with enough placements for the ranked search to
run too), then prepares each distinct text on the real database and reads
its generic plan (the plan any parameter values get) with EXPLAIN.

Users are looked up by e-mail and organizations by id across tenants; both
stay outside the sharded tables (see docs/scaling.md), so only the tables
below are checked. The change feed's poller reads every organization's new
ledger entries in one statement by design (a sharded database runs it on
each shard); it and the feed's end are the statements left out.
"""

import json
import re
import socket
import struct
import threading
import uuid

from conftest import Org, run_sql, UNRECORDED

TENANT_TABLES = {"storage_locations", "items", "item_placements", "stock_movements"}
CONDITION_KEYS = ("Index Cond", "Recheck Cond", "Filter", "TID Cond")


class RecordingProxy:
    """Forwards loopback connections to the database and keeps the text of
    every Parse and simple Query message the clients send."""

    def __init__(self, upstream_port):
        self.upstream = ("127.0.0.1", upstream_port)
        self.texts = set()
        self._lock = threading.Lock()
        self._sockets = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        for sock in [self._listener, *self._sockets]:
            try:
                sock.close()
            except OSError:
                pass

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.upstream)
            self._sockets += [client, server]
            threading.Thread(target=self._pump, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, False), daemon=True).start()

    def _pump(self, source, target, from_client):
        buffer, started = b"", False
        try:
            while data := source.recv(65536):
                target.sendall(data)
                if not from_client:
                    continue
                buffer += data
                # The start-up message has no type byte; every later one does.
                if not started:
                    if len(buffer) < 4 or len(buffer) < struct.unpack("!I", buffer[:4])[0]:
                        continue
                    buffer, started = buffer[struct.unpack("!I", buffer[:4])[0]:], True
                while len(buffer) >= 5:
                    kind, length = buffer[:1], struct.unpack("!I", buffer[1:5])[0]
                    if len(buffer) < 1 + length:
                        break
                    body, buffer = buffer[5:1 + length], buffer[1 + length:]
                    self._keep(kind, body)
        except OSError:
            pass
        finally:
            for sock in (source, target):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _keep(self, kind, body):
        if kind == b"P":  # Parse: statement name, then the text
            text = body.split(b"\0")[1]
        elif kind == b"Q":
            text = body.split(b"\0")[0]
        else:
            return
        with self._lock:
            self.texts.add(text.decode())


def unfiltered_scans(plan, found=None):
    """The tenant tables the plan scans without an organization_id condition,
    with the node's type. A bitmap heap scan's condition sits in its index
    scans below; they are checked together."""
    found = [] if found is None else found
    relation = plan.get("Relation Name")
    if relation in TENANT_TABLES and plan["Node Type"] not in ("ModifyTable",):
        conditions = [plan.get(key, "") for key in CONDITION_KEYS]
        for child in plan.get("Plans", []):
            if child["Node Type"] == "Bitmap Index Scan" or child["Node Type"] == "BitmapAnd":
                conditions.append(json.dumps(child))
        if not any("organization_id" in c for c in conditions):
            found.append(f"{plan['Node Type']} on {relation} {plan.get('Alias', '')}")
    for child in plan.get("Plans", []):
        unfiltered_scans(child, found)
    return found


def generic_plan(pg, text):
    """The statement's generic plan, read with EXPLAIN on the real database
    (PostgreSQL 15 has no EXPLAIN (GENERIC_PLAN): prepare it, force the
    generic plan and execute it under EXPLAIN with NULL for every value)."""
    count = max([int(n) for n in _placeholders(text)] or [0])
    nulls = f"({', '.join(['NULL'] * count)})" if count else ""
    script = (f"SET plan_cache_mode = force_generic_plan;\nPREPARE s AS {text};\n"
              f"EXPLAIN (FORMAT JSON) EXECUTE s{nulls};")
    rows = run_sql(pg, script)
    return json.loads(rows[-1][0])[0]["Plan"]


def _placeholders(text):
    return re.findall(r"\$(\d+)", text)


def test_every_tenant_statement_filters_every_tenant_table_by_organization(service, pg, sql):
    proxy = RecordingProxy(pg.port)
    try:
        svc = service(env={"DB_PORT": str(proxy.port), "DB_PREPARED_STATEMENTS": "off"})
        drive_every_route(svc, sql)
        svc.stop()
    finally:
        proxy.close()

    statements = [t for t in proxy.texts
                  if any(table in t for table in TENANT_TABLES) and not _feed_poller(t)
                  and t.split(None, 1)[0].upper() in ("SELECT", "WITH", "UPDATE", "DELETE",
                                                      "INSERT")]
    # The routes reach the ranked search and every change of stock.
    assert any("ranked_items" in t for t in statements)
    assert any("stock_movements" in t and "total_count" in t for t in statements)
    failures = {}
    for text in sorted(statements):
        missing = unfiltered_scans(generic_plan(pg, text))
        if missing:
            failures[text] = missing
    assert not failures, json.dumps(failures, indent=1)


def _feed_poller(text):
    """The poller's statements: below the snapshot's xmin, for no organization."""
    return "pg_snapshot_xmin" in text and "organization_id =" not in text


def drive_every_route(svc, sql):
    org = Org(svc)

    def ok(r, code=200):
        assert r.status_code == code, f"{r.request.method} {r.request.url}: {r.text}"

    r = org.call("POST", "/api/locations", json={
        "name": "Hall", "address": "1 Dock Road", "type": "warehouse"})
    ok(r, 201)
    hall = r.json()["id"]
    r = org.call("POST", "/api/locations", json={
        "name": "Shelf", "address": "1 Dock Road", "type": "shelf", "parent_id": hall})
    ok(r, 201)
    shelf = r.json()["id"]
    r = org.call("POST", "/api/items", json={
        "name": "Bolt", "description": "M6 bolt", "category": "parts"})
    ok(r, 201)
    bolt = r.json()["id"]
    r = org.call("POST", "/api/items", json={
        "name": "Nut", "description": "M6 nut", "category": "parts"})
    ok(r, 201)
    nut = r.json()["id"]

    for path in ("/api/locations", f"/api/locations/{hall}", f"/api/locations/{hall}/children",
                 "/api/items", f"/api/items/{bolt}"):
        ok(org.call("GET", path))
    for params in ({"q": "bolt"}, {"category": "parts"}, {"q": "m6", "category": "parts"}, {}):
        ok(org.call("GET", "/api/items/search", params=params))
    ok(org.call("PUT", f"/api/locations/{shelf}", json={
        "name": "Shelf A", "address": "1 Dock Road", "type": "shelf", "parent_id": hall}))
    ok(org.call("PUT", f"/api/items/{nut}", json={
        "name": "Nut", "description": "M6 nut, zinc", "category": "parts"}))

    r = org.call("POST", "/api/operations/place-item", json={
        "item_id": bolt, "location_id": hall, "quantity": 5})
    ok(r, 201)
    placement = r.json()["id"]
    ok(org.call("POST", "/api/operations/place-item", json={
        "item_id": nut, "location_id": shelf, "quantity": 2}), 201)
    ok(org.call("POST", f"/api/operations/move-item/{placement}",
                json={"new_location_id": shelf}))
    ok(org.call("PUT", f"/api/operations/placements/{placement}/quantity", json={"quantity": 9}))
    ok(org.call("GET", f"/api/operations/items/{bolt}/placements"))
    ok(org.call("GET", f"/api/operations/locations/{shelf}/placements"))

    # Enough placements for the ranked search statements as well.
    sql(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity, "
        "created_at) SELECT gen_random_uuid(), $1, $2, $3, 1, now() "
        "FROM generate_series(1, 1100)", org.id, nut, hall)
    for params in ({}, {"q": "nut"}, {"category": "parts"}, {"address": "dock"},
                   {"q": "nut", "category": "parts", "address": "dock"}, {"page": "500"},
                   {"q": "nothing-matches-this"}):
        ok(org.call("GET", "/api/operations/search", params=params))
    for params in ({}, {"item_id": bolt}, {"location_id": shelf}, {"placement_id": placement},
                   {"since": "2000-01-01T00:00:00Z", "until": "2100-01-01T00:00:00Z"}):
        ok(org.call("GET", "/api/operations/history", params=params))

    ok(org.call("DELETE", f"/api/operations/placements/{placement}"), 204)
    ok(org.call("DELETE", f"/api/items/{bolt}"), 204)
    r = org.call("DELETE", f"/api/locations/{hall}")
    assert r.status_code in (200, 204), r.text
    r = org.call("DELETE", f"/api/items/{nut}")
    assert r.status_code in (200, 204), r.text
    # An unknown id reaches the same statements with nothing to find.
    missing = str(uuid.uuid4())
    for path in (f"/api/items/{missing}", f"/api/locations/{missing}",
                 f"/api/operations/placements/{missing}"):
        org.call("DELETE", path)
