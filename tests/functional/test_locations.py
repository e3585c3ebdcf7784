"""Storage locations over HTTP where they differ from items: the hierarchy and
its children, coordinates as stored and read back, full-replacement updates of
all five fields and the forms a path id may take. What locations share with
items is in test_catalogue_records.py."""

import uuid

import pytest

from conftest import in_order, wait_for

MEMBERS = ["id", "organization_id", "parent_id", "name", "address", "type",
           "coordinates", "created_at"]


VALID = {"name": "Bin", "address": "Aisle 4", "type": "bin"}
NOWHERE = str(uuid.uuid4())


def test_create_answers_the_record_built_and_reads_show_empty_coordinates(org):
    r = org.call("POST", "/api/locations", json=VALID)
    assert r.status_code == 201
    created = r.json()
    assert list(created) == [m for m in MEMBERS if m != "parent_id"]
    assert created["organization_id"] == org.id
    assert created["coordinates"] is None
    assert {k: created[k] for k in VALID} == VALID

    read = org.call("GET", f"/api/locations/{created['id']}").json()
    assert read["coordinates"] == {}
    assert {k: read[k] for k in ("id", "name", "address", "type")} == \
        {k: created[k] for k in ("id", "name", "address", "type")}


# (coordinates sent as raw JSON text, stored text, text read back)
COORDINATES = [
    ('{}', '{}', '{}'),
    ('{"z": 1.50, "a": 2}', '{"a":2,"z":1.5}', '{"a":2,"z":1.5}'),
    ('{"y": {"d": [3, {"c": 1e21}], "b": 1e-7}, "x": 0.000001}',
     '{"x":0.000001,"y":{"b":1e-7,"d":[3,{"c":1e+21}]}}',
     '{"x":0.000001,"y":{"b":1e-7,"d":[3,{"c":1e+21}]}}'),
    ('{"s": "<a&b>", "n": null, "t": true}', '{"n":null,"s":"\\u003ca\\u0026b\\u003e","t":true}',
     '{"n":null,"s":"\\u003ca\\u0026b\\u003e","t":true}'),
]


@pytest.mark.parametrize("sent,stored,read", COORDINATES)
def test_coordinates_are_stored_sorted_and_compact(org, sql, sent, stored, read):
    body = '{"name": "Rack", "address": "Hall", "type": "rack", "coordinates": %s}' % sent
    r = org.call("POST", "/api/locations", data=body)
    assert r.status_code == 201, r.text
    assert f'"coordinates":{read},' in r.text
    location_id = r.json()["id"]
    assert sql("SELECT coordinates FROM storage_locations WHERE id = $1",
               location_id) == [(stored,)]
    assert f'"coordinates":{read},' in org.call("GET", f"/api/locations/{location_id}").text


def test_location_without_coordinates_stores_empty_text_and_no_parent(org, sql):
    location = org.create_location()
    assert sql("SELECT coordinates, parent_id FROM storage_locations WHERE id = $1",
               location["id"]) == [("", None)]


# (stored coordinates, GET status, coordinates in the answer)
STORED_COORDINATES = [
    (None, 200, {}),
    ("", 200, {}),
    ("null", 200, None),
    (' {"k": 1} ', 200, {"k": 1}),
    ("[1]", 404, None),
    ("not json", 404, None),
]


@pytest.mark.parametrize("stored,status,coordinates", STORED_COORDINATES)
def test_stored_coordinates_are_decoded(org, sql, stored, status, coordinates):
    parent = org.create_location("Parent")
    location = org.create_location(parent_id=parent["id"])
    if stored is None:
        sql("UPDATE storage_locations SET coordinates = NULL WHERE id = $1", location["id"])
    else:
        sql("UPDATE storage_locations SET coordinates = $2 WHERE id = $1", location["id"], stored)
    r = org.call("GET", f"/api/locations/{location['id']}")
    assert r.status_code == status, r.text
    children = org.call("GET", f"/api/locations/{parent['id']}/children")
    if status == 200:
        assert r.json()["coordinates"] == coordinates
        assert children.status_code == 200
        assert [child["coordinates"] for child in children.json()] == [coordinates]
    else:
        assert r.json() == {"error": "Location not found"}
        listed = org.call("GET", "/api/locations")
        assert (listed.status_code, listed.json()) == (500, {"error": "Failed to get locations"})
        assert (children.status_code, children.json()) == \
            (404, {"error": "Parent location not found"})


def test_children_are_direct_only_and_null_when_none(org):
    root = org.create_location("Root")
    b = org.create_location("Bay B", parent_id=root["id"])
    org.create_location("Bay A", parent_id=root["id"])
    org.create_location("Shelf", parent_id=b["id"])
    assert b["parent_id"] == root["id"]
    assert org.names(f"/api/locations/{root['id']}/children") == ["Bay A", "Bay B"]
    assert org.names(f"/api/locations/{b['id']}/children") == ["Shelf"]
    leaf = org.create_location("Leaf")
    assert org.names(f"/api/locations/{leaf['id']}/children") is None
    assert org.names(f"/api/locations/{NOWHERE}/children") is None


def test_update_replaces_every_editable_field(org, sql):
    parent = org.create_location("Parent")
    location = org.create_location("Old", parent_id=parent["id"], coordinates={"x": 1})
    stored_created_at = org.call("GET", f"/api/locations/{location['id']}").json()["created_at"]

    r = org.call("PUT", f"/api/locations/{location['id']}",
                 json={"name": "New", "address": "Yard", "type": "zone"})
    assert r.status_code == 200, r.text
    updated = r.json()
    assert "parent_id" not in updated
    assert updated["coordinates"] is None
    assert updated["created_at"] == stored_created_at
    assert (updated["id"], updated["name"], updated["address"], updated["type"]) == \
        (location["id"], "New", "Yard", "zone")

    read = org.call("GET", f"/api/locations/{location['id']}").json()
    assert "parent_id" not in read and read["coordinates"] == {}
    assert org.names(f"/api/locations/{parent['id']}/children") is None
    assert sql("SELECT coordinates = '', parent_id IS NULL FROM storage_locations WHERE id = $1",
               location["id"]) == [("t", "t")]


def test_update_may_make_a_location_its_own_parent(org):
    location = org.create_location("Loop")
    r = org.call("PUT", f"/api/locations/{location['id']}",
                 json={**VALID, "parent_id": location["id"]})
    assert r.status_code == 200, r.text
    assert r.json()["parent_id"] == location["id"]
    assert org.names(f"/api/locations/{location['id']}/children") == [VALID["name"]]


@pytest.mark.parametrize("whose", ["nowhere", "other organization"])
def test_parent_is_not_checked(org, other, whose):
    foreign = other.create_location("Foreign") if whose != "nowhere" else {"id": str(uuid.uuid4())}
    child = org.create_location("Child", parent_id=foreign["id"])
    assert child["parent_id"] == foreign["id"]
    assert org.call("GET", f"/api/locations/{child['id']}").json()["parent_id"] == foreign["id"]
    assert other.names(f"/api/locations/{foreign['id']}/children") is None
    assert org.names(f"/api/locations/{foreign['id']}/children") == ["Child"]


@pytest.mark.parametrize("form", [
    lambda u: u.upper(),
    lambda u: u.replace("-", ""),
    lambda u: "{" + u + "}",
    lambda u: "URN:uuid:" + u,
])
def test_path_id_forms(org, form):
    location = org.create_location()
    r = org.call("GET", "/api/locations/" + form(location["id"]))
    assert r.status_code == 200, r.text
    assert r.json()["id"] == location["id"]


def test_service_logs_a_delete_and_a_children_read(api, org, other):
    location = org.create_location("Logged")
    assert org.call("DELETE", f"/api/locations/{location['id']}").status_code == 204
    other.names(f"/api/locations/{location['id']}/children")
    lines = [f'msg="Deleting location: {location["id"]} for organization: {org.id}"',
             f'msg="Location deleted successfully: {location["id"]}"',
             f'msg="Getting children for location: {location["id"]} in organization: {other.id}"']
    assert wait_for(lambda: lines[-1] in api.stderr()), api.stderr()[-2000:]
    assert in_order(api.stderr(), lines)
