"""CSV imports of items, locations and placements: the quoting read, every
kind of bad row named by its row with nothing stored, dry runs, updates by
id, the size bound read as a stream, imports beside other writers and
organizations, and the round trip of an organization's rows through CSV
into another one."""

import csv
import io
import json
import threading
import uuid

import pytest
import requests

from conftest import Org, wait_for

ITEMS = "/api/items/import"
LOCATIONS = "/api/locations/import"
PLACEMENTS = "/api/operations/placements/import"


def post_csv(org, path, body, **params):
    """body: text, bytes or an iterable of bytes (sent chunked)."""
    if isinstance(body, str):
        body = body.encode()
    return org.api.request("POST", path, params=params, data=body,
                           headers={**org.headers, "Content-Type": "text/csv"})


def imported(org, path, body, **params):
    r = post_csv(org, path, body, **params)
    assert r.status_code == 200, r.text
    return r.json()


def problems(org, path, body):
    """The (row, column) of each problem of a refused file."""
    r = post_csv(org, path, body)
    assert r.status_code == 422, r.text
    assert r.json()["error"] == "Invalid rows"
    return [(p["row"], p["column"]) for p in r.json()["rows"]]


def items(org):
    r = org.call("GET", "/api/items")
    assert r.status_code == 200, r.text
    return r.json() or []


def to_csv(columns, records):
    """The export's form: CRLF, RFC 4180 quoting, empty for null, free-form
    members as compact JSON."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(columns)
    for record in records:
        row = []
        for column in columns:
            value = record.get(column)
            if value is None:
                value = ""
            elif isinstance(value, (dict, list)):
                value = json.dumps(value, separators=(",", ":"), sort_keys=True)
            row.append(value)
        writer.writerow(row)
    return out.getvalue()


@pytest.mark.parametrize("text, expected", [
    ("name,description,category\r\nBolt,,tools\r\n", [("Bolt", "", "tools")]),
    ("category,name\nnuts,Nut", [("Nut", "", "nuts")]),
    ('name,description\n"Bolt, hex","say ""M8"""\n', [("Bolt, hex", 'say "M8"', "")]),
    ('name,description\nBolt,"line one\r\nline two"\n', [("Bolt", "line one\r\nline two", "")]),
    ("\ufeffname\nÉcrou\n", [("Écrou", "", "")]),
    ("id,organization_id,name,description,category,created_at\n"
     ",00000000-0000-0000-0000-000000000001,Kept,,,2020-01-01T00:00:00Z\n", [("Kept", "", "")]),
    ("name\nA\n\nB\n", [("A", "", ""), ("B", "", "")]),
    ("name\r\n", []),
])
def test_fields_are_read_as_quoted(org, text, expected):
    assert imported(org, ITEMS, text) == {"created": len(expected), "updated": 0}
    stored = sorted((i["name"], i["description"], i["category"]) for i in items(org))
    assert stored == sorted(expected)
    assert all(i["organization_id"] == org.id for i in items(org))


def test_each_bad_row_is_named_and_nothing_is_stored(org, other):
    mine = org.item("Mine")
    shelf = org.location("Shelf")
    theirs = other.item("Theirs")
    cases = [
        (ITEMS, "name,colour\nBolt,red\n", [(0, "colour")]),
        (ITEMS, "description\nx\n", [(0, "name")]),
        (ITEMS, "name,name\nA,B\n", [(0, "name")]),
        (ITEMS, "", [(0, None)]),
        (ITEMS, "name,category\nA,x\nB\nC,y,z\n", [(2, None), (3, None)]),
        (ITEMS, 'name\nA\n"open\n', [(2, None)]),
        (ITEMS, 'name\nA"B\n', [(1, None)]),
        (ITEMS, b"name\nok\nbad\xff\n", [(2, None)]),
        (ITEMS, "name,category\nA,x\n,y\n", [(2, "name")]),
        (ITEMS, f"id,name\n{uuid.uuid4()},A\nnot-an-id,B\n", [(2, "id")]),
        (LOCATIONS, "name,address,type,coordinates\nS,A,shelf,[1]\nT,,shelf,\n",
         [(1, "coordinates"), (2, "address")]),
        (PLACEMENTS, "item_id,location_id\nx,y\n", [(0, "quantity")]),
        (PLACEMENTS,
         "item_id,location_id,quantity\n"
         f"{mine},{shelf},1.5\n{mine},{shelf},0\n{theirs},{shelf},1\n{mine},{uuid.uuid4()},2\n",
         [(1, "quantity"), (2, "quantity"), (3, "item_id"), (4, "location_id")]),
    ]
    for path, body, expected in cases:
        assert problems(org, path, body) == expected, body
    assert [i["name"] for i in items(org)] == ["Mine"]
    assert org.names("/api/locations") == ["Shelf"]
    assert org.placements_of_item(mine) is None
    assert [i["name"] for i in items(other)] == ["Theirs"]


def test_one_bad_row_stores_nothing_and_the_first_hundred_are_listed(org):
    good = "".join(f"Item {n}\n" for n in range(6000))
    assert problems(org, ITEMS, "name\n" + good + ",\n") == [(6001, None)]
    assert items(org) == []
    r = post_csv(org, ITEMS, "name,category\n" + "".join(",c\n" if n % 2 else "x,c\n" for n in range(1, 400)))
    rows = r.json()["rows"]
    assert (r.status_code, len(rows)) == (422, 100)
    assert [p["row"] for p in rows] == sorted(p["row"] for p in rows)
    assert items(org) == []
    assert imported(org, ITEMS, "name\n" + good) == {"created": 6000, "updated": 0}


def test_dry_run_counts_and_stores_nothing(org):
    kept = org.create_item("Kept")
    body = f"id,name\n{kept['id']},Renamed\n,New\n"
    assert imported(org, ITEMS, body, dry_run="true") == {"created": 1, "updated": 1}
    assert items(org) == [kept]
    assert problems(org, ITEMS, "name\n\n,\n") == [(2, None)]
    assert imported(org, ITEMS, body) == {"created": 1, "updated": 1}
    assert sorted(i["name"] for i in items(org)) == ["New", "Renamed"]


def test_an_id_of_no_record_of_the_organization_creates_one_of_its_own(org, other):
    theirs = other.create_item("Theirs")
    unknown = str(uuid.uuid4())
    assert imported(org, ITEMS, f"id,name\n{theirs['id']},Mine\n{unknown},Also mine\n") == \
        {"created": 2, "updated": 0}
    mine = items(org)
    assert sorted(i["name"] for i in mine) == ["Also mine", "Mine"]
    assert not {theirs["id"], unknown} & {i["id"] for i in mine}
    assert items(other) == [theirs]
    # A new location's id in the file names it for the rows after it too.
    assert imported(org, LOCATIONS, f"id,name,address,type,parent_id\n{unknown},Top,A,room,\n"
                                    f",Below,A,shelf,{unknown}\n")["created"] == 2
    stored = {lo["name"]: lo for lo in org.call("GET", "/api/locations").json()}
    assert stored["Below"]["parent_id"] == stored["Top"]["id"] != unknown


def test_an_id_updates_its_record(org):
    item = org.create_item("Bolt", category="old")
    parent, child = org.location("Hall"), org.create_location("Bay")
    assert imported(org, ITEMS, f"id,name,category\n{item['id']},Bolt,new\n") == \
        {"created": 0, "updated": 1}
    assert org.call("GET", f"/api/items/{item['id']}").json() == \
        {**item, "category": "new"}
    body = to_csv(["id", "name", "address", "type", "parent_id", "coordinates"],
                  [{**child, "parent_id": parent, "coordinates": {"x": 1}}])
    assert imported(org, LOCATIONS, body) == {"created": 0, "updated": 1}
    stored = org.call("GET", f"/api/locations/{child['id']}").json()
    assert (stored["parent_id"], stored["coordinates"]) == (parent, {"x": 1})


def test_placements_go_through_the_ledger(org):
    bolt, nut = org.item("Bolt"), org.item("Nut")
    shelf, bin_ = org.location("Shelf"), org.location("Bin")
    kept = org.place(bolt, shelf, 5)
    body = ("id,item_id,location_id,quantity\n"
            f",{bolt},{shelf},3\n,{nut},{bin_},7\n{kept['id']},{bolt},{bin_},9\n")
    assert imported(org, PLACEMENTS, body) == {"created": 2, "updated": 1}
    entries = [(e["kind"], e["item_id"], e["from_location_id"], e["to_location_id"],
                e["quantity_before"], e["quantity_after"], e["user_id"]) for e in org.entries()]
    assert entries[1:] == [
        ("placed", bolt, None, shelf, None, 3, org.user_id),
        ("placed", nut, None, bin_, None, 7, org.user_id),
        ("moved", bolt, shelf, bin_, 5, 5, org.user_id),
        ("recounted", bolt, bin_, bin_, 5, 9, org.user_id),
    ]
    # A placement keeps its item.
    assert problems(org, PLACEMENTS, f"id,item_id,location_id,quantity\n{kept['id']},{nut},{bin_},9\n") \
        == [(1, "item_id")]


def test_the_size_bound_is_its_own_and_read_as_a_stream(service):
    svc = service(env={"IMPORT_MAX_BYTES": "4096", "SERVER_MAX_BODY_BYTES": "1024"})
    org = Org(svc)
    within = "name\n" + "".join(f"Item {n:04}\n" for n in range(300))  # past 1024, within 4096
    assert imported(org, ITEMS, within)["created"] == 300
    past = "name\n" + "".join(f"Other {n:04}\n" for n in range(600))
    assert post_csv(org, ITEMS, past).status_code == 413  # its length declared

    def pieces():
        for at in range(0, len(past), 500):
            yield past[at:at + 500].encode()
    r = post_csv(org, ITEMS, pieces())  # chunked: found past the bound while reading
    assert (r.status_code, r.json()) == (413, {"error": "Request body too large"})
    assert len(items(org)) == 300
    assert org.call("GET", "/api/items").status_code == 200


def test_an_import_runs_beside_other_writers_and_is_seen_only_when_done(org, other, sql):
    """The body's second half is held back until the other writes are done,
    and they begin once the import's transaction has written its first
    batch: they run while it is open, its rows not yet visible."""
    first = "name\n" + "".join(f"Imported {n}\n" for n in range(6000))
    rest = "".join(f"Imported {n}\n" for n in range(6000, 7000))
    others_done = threading.Event()
    seen_meanwhile = {}

    def body():
        yield first.encode()
        others_done.wait(timeout=30)
        yield rest.encode()

    def others():
        try:
            wait_for(lambda: sql("SELECT count(*) FROM pg_stat_activity WHERE backend_xid IS NOT NULL"
                                 " AND state = 'idle in transaction'")[0][0] != "0")
            seen_meanwhile["created"] = org.create_item("Beside")["name"]
            shelf = other.location("Theirs")
            seen_meanwhile["placed"] = other.place(other.item("Theirs"), shelf, 2)["quantity"]
            seen_meanwhile["names"] = [i["name"] for i in items(org)]
        finally:
            others_done.set()

    writer = threading.Thread(target=others)
    writer.start()
    result = imported(org, ITEMS, body())
    writer.join()
    assert result == {"created": 7000, "updated": 0}
    assert seen_meanwhile == {"created": "Beside", "placed": 2, "names": ["Beside"]}
    assert len(items(org)) == 7001
    assert [i["name"] for i in items(other)] == ["Theirs"]


def test_an_export_imports_into_another_organization_unchanged(api, org):
    """Items, locations with parents and placements, written out the way the
    export writes them, imported into an empty organization and written out
    again: the same rows but for ids and times. The locations keep their
    ids in the file, which name the new ones for the parent_id of the others
    (the child is listed before its parent); the placements name the new
    organization's records."""
    hall = org.create_location("Hall", address="1 Road, \"North\"", type="room")
    org.create_location("Bay\nA", parent_id=hall["id"], coordinates={"lat": 1.5, "tags": ["x"]})
    bolt = org.create_item("Bolt", description="M8, zinc", category="tools")
    org.create_item("Nut")
    org.place(bolt["id"], hall["id"], 3)
    org.place(bolt["id"], hall["id"], 4)

    def export(o):
        item_rows = o.call("GET", "/api/items").json()
        location_rows = o.call("GET", "/api/locations").json()
        placement_rows = [p for i in item_rows for p in o.placements_of_item(i["id"]) or []]
        return item_rows, location_rows, placement_rows

    item_cols = ["id", "organization_id", "name", "description", "category", "created_at"]
    location_cols = ["id", "organization_id", "parent_id", "name", "address", "type",
                     "coordinates", "created_at"]
    placement_cols = ["id", "organization_id", "item_id", "location_id", "quantity", "created_at"]
    ids_and_times = {"id", "organization_id", "created_at", "parent_id", "item_id", "location_id"}

    def kept(columns):
        return [c for c in columns if c not in ids_and_times]

    a_items, a_locations, a_placements = export(org)
    target = Org(api)
    assert imported(target, ITEMS, to_csv(kept(item_cols), a_items))["created"] == 2
    assert imported(target, LOCATIONS, to_csv(location_cols, a_locations))["created"] == 2
    # The placements name the target's own records, found by name.
    b_items, b_locations, _ = export(target)
    item_ids = {i["id"]: next(b["id"] for b in b_items if b["name"] == i["name"]) for i in a_items}
    location_ids = {lo["id"]: next(b["id"] for b in b_locations if b["name"] == lo["name"])
                    for lo in a_locations}
    renamed = [{**p, "item_id": item_ids[p["item_id"]], "location_id": location_ids[p["location_id"]]}
               for p in a_placements]
    body = to_csv(["item_id", "location_id", "quantity"], renamed)
    assert imported(target, PLACEMENTS, body)["created"] == 2

    b_items, b_locations, b_placements = export(target)
    b_hall = next(b for b in b_locations if b["name"] == "Hall")
    assert [b.get("parent_id") for b in b_locations] == [b_hall["id"], None]
    assert to_csv(kept(item_cols), b_items) == to_csv(kept(item_cols), a_items)
    assert to_csv(kept(location_cols), b_locations) == to_csv(kept(location_cols), a_locations)
    assert sorted(p["quantity"] for p in b_placements) == [3, 4]
