"""The item catalogue over HTTP where items differ from locations: the record
built, full-replacement updates, unreadable rows, text the database refuses and
the search by text and category. What items share with locations is in
test_catalogue_records.py."""

import uuid

import pytest

from conftest import Org, wait_for

MEMBERS = ["id", "organization_id", "name", "description", "category", "created_at"]


def test_create_answers_the_record_built(org):
    r = org.call("POST", "/api/items", json={"name": "Washer", "unknown": 1})
    assert r.status_code == 201, r.text
    created = r.json()
    assert list(created) == MEMBERS
    assert (created["organization_id"], created["name"], created["description"],
            created["category"]) == (org.id, "Washer", "", "")
    read = org.call("GET", f"/api/items/{created['id']}").json()
    assert {k: read[k] for k in MEMBERS[:5]} == {k: created[k] for k in MEMBERS[:5]}


def test_update_replaces_every_editable_field(org):
    item = org.create_item("Old", description="long text", category="tools")
    stored = org.call("GET", f"/api/items/{item['id']}").json()
    r = org.call("PUT", f"/api/items/{item['id']}", json={"name": "New"})
    assert r.status_code == 200, r.text
    assert r.json() == {**stored, "name": "New", "description": "", "category": ""}
    assert org.call("GET", f"/api/items/{item['id']}").json() == r.json()


def test_unreadable_item_fails_every_read(org, sql):
    item = org.create_item("Unreadable")
    org.create_item("Readable")
    sql("UPDATE items SET created_at = 'infinity' WHERE id = $1", item["id"])
    path = f"/api/items/{item['id']}"
    for method, target, body, status, error in (
            ("GET", path, None, 404, "Item not found"),
            ("PUT", path, {"name": "x"}, 404, "Item not found"),
            ("GET", "/api/items", None, 500, "Failed to get items"),
            ("GET", "/api/items/search", None, 500, "Failed to search items"),
            ("GET", "/api/items/search?q=read", None, 500, "Failed to search items")):
        r = org.call(method, target, json=body)
        assert (r.status_code, r.json()) == (status, {"error": error}), (method, target)
    assert sql("SELECT name FROM items WHERE id = $1", item["id"]) == [("Unreadable",)]


def test_text_holding_a_nul_byte_is_refused_not_cut_short(org, sql):
    marker = uuid.uuid4().hex
    r = org.call("POST", "/api/items", json={"name": marker + "\u0000tail"})
    assert (r.status_code, r.json()) == (500, {"error": "Failed to create item"})
    assert sql("SELECT count(*) FROM items WHERE name LIKE $1", marker + "%") == [("0",)]


def test_service_logs_each_search(api, org):
    org.names("/api/items/search")
    line = f'msg="Searching items for organization: {org.id} query:  category: "'
    assert wait_for(lambda: line in api.stderr()), api.stderr()[-2000:]


# --- search -----------------------------------------------------------------

CATALOGUE = [
    ("Steel Bolt", "M8 hex", "hardware"),
    ("Copper wire", "2.5 mm, BOLTED ends", "electrical"),
    ("Hammer", "", "Hardware"),
    ("Wrench 10_mm", "open end", "hardware"),
    ("100% cotton rag", "", ""),
]
ALL = sorted(name for name, _, _ in CATALOGUE)

# (raw query string, names expected in order; None for the null answer)
SEARCHES = [
    ("", ALL),
    ("q=", ALL),
    ("colour=red", ALL),
    ("q=bolt", ["Copper wire", "Steel Bolt"]),
    ("q=BOLT", ["Copper wire", "Steel Bolt"]),
    ("q=hex", ["Steel Bolt"]),
    ("q=steel+bolt", ["Steel Bolt"]),
    ("q=%25", ALL),
    ("q=_", ALL),
    ("q=c_pper", ["Copper wire"]),
    ("q=10%25mm", ["Wrench 10_mm"]),
    ("q=0%25+c", ["100% cotton rag"]),
    ("q=+", ["100% cotton rag", "Copper wire", "Steel Bolt", "Wrench 10_mm"]),
    ("q=zzz", None),
    ("category=hardware", ["Steel Bolt", "Wrench 10_mm"]),
    ("category=Hardware", ["Hammer"]),
    ("category=hard", None),
    ("q=bolt&category=hardware", ["Steel Bolt"]),
    ("q=bolt&category=electrical", ["Copper wire"]),
    ("q=hammer&category=hardware", None),
    ("q=bolt&q=hammer", ["Copper wire", "Steel Bolt"]),
    ("category=electrical&category=hardware", ["Copper wire"]),
    ("q=" + "steel bolt " * 4, None),
    ("q=%5C", None),
    ("q=%5C_", ["Wrench 10_mm"]),
    ("q=0%5C%25", ["100% cotton rag"]),
]


@pytest.fixture(scope="module")
def catalogue(api):
    owner, stranger = Org(api), Org(api)
    for name, description, category in CATALOGUE:
        owner.create_item(name, description=description, category=category)
        stranger.create_item(name, description=description, category=category)
    return owner


@pytest.mark.parametrize("query,expected", SEARCHES)
def test_search(catalogue, query, expected):
    names = catalogue.names("/api/items/search" + ("?" + query if query else ""))
    assert names == expected


@pytest.mark.parametrize("query", ["q=%FF", "category=%FF", "q=%00zzz", "category=a%00"])
def test_search_the_database_refuses_answers_fixed_text(catalogue, query):
    r = catalogue.call("GET", "/api/items/search?" + query)
    assert (r.status_code, r.json()) == (500, {"error": "Failed to search items"})
