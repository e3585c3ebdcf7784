"""The CSV exports of items, locations and placements: RFC 4180 text whose
header names the JSON members, one row per record of the organization in
its list's order (the id breaking ties), quoted only where a reader needs
it; written in parts as the client reads, with no database connection held
between parts, so writers go on meanwhile."""

import csv
import io
import json

import pytest
import requests
from prometheus_client.parser import text_string_to_metric_families

from conftest import UNRECORDED, Org, wait_for
from test_large_answers import ask, read_chunked, spread_placements

ITEMS = "/api/items/export"
LOCATIONS = "/api/locations/export"
PLACEMENTS = "/api/operations/placements/export"
PREFIX = "kelmo_brel_core_"


def export(org, path):
    """The answer's rows as lists of fields, header first."""
    r = org.call("GET", path)
    assert r.status_code == 200, r.text
    assert r.headers["Content-Type"] == "text/csv; charset=utf-8"
    return parse(r.content)


def parse(body):
    text = body.decode("utf-8")
    # Every row ends with CRLF, the last one too.
    assert text.endswith("\r\n")
    return list(csv.reader(io.StringIO(text, newline=""), strict=True))


def field(value):
    """A JSON answer's value as its export writes it."""
    if value is None:
        return ""
    if isinstance(value, (dict, list)):
        return json.dumps(value, separators=(",", ":"), sort_keys=True)
    return str(value)


def as_rows(records, header):
    return [[field(record.get(name)) for name in header] for record in records]


def test_quoting_edge_cases(org):
    # (name, the field's bytes in the export)
    cases = [
        ("plain", "plain"),
        ("comma, inside", '"comma, inside"'),
        ('say "hi"', '"say ""hi"""'),
        ("line\nbreak", '"line\nbreak"'),
        ("crlf\r\ninside", '"crlf\r\ninside"'),
        (" leading space", '" leading space"'),
        ("trailing space ", '"trailing space "'),
        ("inner space", "inner space"),
        ("naïve ☃", "naïve ☃"),
    ]
    ids = {org.item(name, description=""): expected for name, expected in cases}
    raw = org.call("GET", ITEMS).content.decode("utf-8")
    for item_id, expected in ids.items():
        # id,organization_id,name,description,category,created_at
        assert f"{item_id},{org.id},{expected},,," in raw, expected
    rows = export(org, ITEMS)
    assert rows[0] == ["id", "organization_id", "name", "description", "category", "created_at"]
    assert sorted(row[2] for row in rows[1:]) == sorted(name for name, _ in cases)


def test_rows_are_the_lists_records_in_their_order(org, sql):
    # Names alike, so that only the id orders them; more than one part's
    # worth of each, so that the parts join without a gap or a repeat.
    sql("INSERT INTO items (id, organization_id, name, description, category, created_at)"
        " SELECT gen_random_uuid(), $1, 'Twin ' || (n % 3), 'd', 'c', now()"
        " FROM generate_series(1, 6000) n", org.id)
    parent = org.create_location("Hall", coordinates={"lat": 52.5, "lng": 13.4})
    org.create_location("Hall", parent_id=parent["id"])
    org.create_location("Hall, east")
    items = [org.item(f"Bolt {n}") for n in range(3)]
    locations = [org.location(f"Bay {n}") for n in range(2)]
    # Placed in one statement: all of one instant, ordered by id alone.
    spread_placements(org, sql, 6500, items, locations)
    org.place(items[0], locations[0], 7)

    listed = org.call("GET", "/api/items").json()
    rows = export(org, ITEMS)
    assert rows[1:] == as_rows(listed, rows[0])
    twins = [(r[2], r[0]) for r in rows[1:] if r[2].startswith("Twin")]
    assert twins == sorted(twins)

    listed = org.call("GET", "/api/locations").json()
    rows = export(org, LOCATIONS)
    assert rows[0] == ["id", "organization_id", "parent_id", "name", "address", "type",
                       "coordinates", "created_at"]
    assert rows[1:] == as_rows(listed, rows[0])
    assert '{"lat":52.5,"lng":13.4}' in [r[6] for r in rows]

    rows = export(org, PLACEMENTS)
    assert rows[0] == ["id", "organization_id", "item_id", "location_id", "quantity",
                       "created_at"]
    listed = [p for item in items for p in org.placements_of_item(item)]
    by_id = {p["id"]: p for p in listed}
    assert len(rows) - 1 == len(by_id) == 6501
    assert rows[1:] == as_rows([by_id[r[0]] for r in rows[1:]], rows[0])
    newest_first = sql("SELECT id FROM item_placements WHERE organization_id = $1"
                       " ORDER BY created_at DESC, id DESC", org.id)
    assert [r[0] for r in rows[1:]] == [r[0] for r in newest_first]
    # Each placement list of an item is in the same order.
    for item in items:
        of_item = [p["id"] for p in org.placements_of_item(item)]
        assert of_item == [r[0] for r in rows[1:] if r[2] == item]


def test_an_organization_with_nothing_exports_the_header_alone(org):
    for path in (ITEMS, LOCATIONS, PLACEMENTS):
        r = org.call("GET", path)
        assert r.status_code == 200
        assert r.content.count(b"\r\n") == 1 and r.content.startswith(b"id,organization_id,")


def test_exports_one_after_another_leave_the_service_whole(org):
    item = org.item("Kept")
    org.place(item, org.location("Kept"))
    for _ in range(3):
        for path in (ITEMS, LOCATIONS, PLACEMENTS):
            assert len(export(org, path)) == 2
    # The services the exports used still serve every other route.
    assert org.call("GET", f"/api/items/{item}").status_code == 200
    assert org.item("After") and org.location("After")
    assert len(org.placements_of_item(item)) == 1


def test_exports_hold_only_the_callers_organization(org, other):
    mine = org.place(org.item("Mine"), org.location("Mine"))
    theirs = other.place(other.item("Theirs"), other.location("Theirs"))
    for path in (ITEMS, LOCATIONS, PLACEMENTS):
        for who, record, stranger in ((org, mine, theirs), (other, theirs, mine)):
            rows = export(who, path)
            assert {r[1] for r in rows[1:]} == {who.id}
            text = "\n".join(",".join(r) for r in rows)
            for key in ("id", "item_id", "location_id"):
                assert stranger[key] not in text
    assert requests.get(org.api.url + ITEMS, timeout=10).status_code == 401


def gauges(svc):
    r = requests.get(svc.admin_url + "/metrics", timeout=10)
    values = {}
    for family in text_string_to_metric_families(r.text):
        for sample in family.samples:
            values[sample.name] = sample.value
    return values


def test_an_export_read_slowly_holds_no_connection_and_writers_go_on(service, sql):
    svc = service()
    org = Org(svc)
    items = [org.item(f"Part {n}", "a long description " * 10) for n in range(4)]
    locations = [org.location(f"Aisle {n}") for n in range(4)]
    spread_placements(org, sql, 30000, items, locations)
    before = {r[0]: r for r in sql("SELECT id, quantity FROM item_placements"
                                   " WHERE organization_id = $1", org.id)}
    moved, deleted = list(before)[:2], list(before)[2]

    with ask(svc.port, org, PLACEMENTS, receive_buffer=4096) as sock:
        # The answer has begun and waits for the client: nothing of the
        # database is held for it meanwhile.
        assert wait_for(lambda: gauges(svc)[PREFIX + "http_streaming_answers"] == 1)
        assert wait_for(lambda: gauges(svc)[PREFIX + "db_pool_busy_connections"] == 0)
        # Writers of the very rows being exported are answered at once.
        for placement in moved:
            assert org.recount(placement, 99).status_code == 200
            assert org.move(placement, locations[3]).status_code == 200
        assert org.call("DELETE", f"/api/operations/placements/{deleted}").status_code == 204
        added = org.place(items[0], locations[0], 5)["id"]
        assert org.call("PUT", f"/api/items/{items[1]}", json={"name": "Renamed"}).status_code == 200
        assert gauges(svc)[PREFIX + "http_streaming_answers"] == 1
        head, body = read_chunked(sock)
    assert b"200 OK" in head.split(b"\r\n")[0]
    rows = parse(body)[1:]
    ids = [r[0] for r in rows]
    # Every placement there throughout is exported once; the one added
    # after the export began is newer than its first part, so not in it.
    assert len(ids) == len(set(ids))
    assert set(before) - {deleted} <= set(ids) <= set(before)
    assert added not in ids
    # A row changed while the export ran shows one state or the other.
    for row in rows:
        if row[0] in moved:
            assert row[4] in ("99", before[row[0]][1])


def test_an_export_beside_concurrent_writers_is_whole(org, sql):
    items = [org.item(f"Crate {n}") for n in range(2)]
    location = org.location("Dock")
    spread_placements(org, sql, 12000, items, [location])
    expected = {r[0] for r in sql("SELECT id FROM item_placements WHERE organization_id = $1",
                                  org.id)}
    session = requests.Session()
    with session.get(org.api.url + PLACEMENTS, headers=org.headers, stream=True,
                     timeout=30) as r:
        assert r.status_code == 200
        chunks = r.iter_content(chunk_size=16384)
        body = next(chunks)
        # Writes land between the answer's parts.
        written = [org.place(items[0], location, n + 1)["id"] for n in range(20)]
        body += b"".join(chunks)
    ids = [row[0] for row in parse(body)[1:]]
    assert len(ids) == len(set(ids))
    assert expected <= set(ids) <= expected | set(written)
