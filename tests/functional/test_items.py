"""The item catalogue over HTTP: the endpoint answers, lists, full-replacement
updates, tenant isolation and the search by text and category."""

import json
import uuid

import pytest

from conftest import Org, in_order, wait_for

JSON_TYPE = "application/json; charset=utf-8"
MEMBERS = ["id", "organization_id", "name", "description", "category", "created_at"]
NAME_DETAILS = ("Key: 'CreateItemRequest.Name' Error:Field validation for 'Name' failed "
                "on the 'required' tag")
NOWHERE = str(uuid.uuid4())


@pytest.fixture
def org(api):
    return Org(api)


@pytest.fixture
def other(api):
    return Org(api)


# (method, path, body (dict, raw text or None), status, error, details)
OUTCOMES = [
    ("GET", "/api/items/not-a-uuid", None, 400, "Invalid item ID", None),
    ("GET", "/api/items/" + NOWHERE + "0", None, 400, "Invalid item ID", None),
    ("PUT", "/api/items/search", {"name": "x"}, 400, "Invalid item ID", None),
    ("PUT", "/api/items/not-a-uuid", "{broken", 400, "Invalid item ID", None),
    ("DELETE", "/api/items/search", None, 400, "Invalid item ID", None),
    ("GET", "/api/items/" + NOWHERE, None, 404, "Item not found", None),
    ("PUT", "/api/items/" + NOWHERE, {"name": "x"}, 404, "Item not found", None),
    ("DELETE", "/api/items/" + NOWHERE, None, 404, "Item not found", None),
    ("POST", "/api/items", "", 400, "Invalid request body", None),
    ("POST", "/api/items", "not json", 400, "Invalid request body", None),
    ("POST", "/api/items", {"name": 12}, 400, "Invalid request body", None),
    ("POST", "/api/items", {"name": "x", "category": ["a"]}, 400, "Invalid request body", None),
    ("PUT", "/api/items/" + NOWHERE, "", 400, "Invalid request body", None),
    ("POST", "/api/items", {"name": ""}, 400, "Validation failed", NAME_DETAILS),
    ("POST", "/api/items", "null", 400, "Validation failed", NAME_DETAILS),
    ("POST", "/api/items", {"description": "no name"}, 400, "Validation failed", NAME_DETAILS),
    ("PUT", "/api/items/" + NOWHERE, "null", 400, "Validation failed", NAME_DETAILS),
]


@pytest.mark.parametrize("method,path,body,status,error,detail", OUTCOMES)
def test_failure_answers(org, method, path, body, status, error, detail):
    data = json.dumps(body) if isinstance(body, dict) else body
    r = org.call(method, path, data=data)
    assert r.status_code == status, r.text
    assert r.headers["Content-Type"] == JSON_TYPE
    expected = {"error": error} if detail is None else {"details": detail, "error": error}
    assert r.json() == expected


def test_create_answers_the_record_built(org):
    r = org.call("POST", "/api/items", json={"name": "Washer", "unknown": 1})
    assert r.status_code == 201, r.text
    created = r.json()
    assert list(created) == MEMBERS
    assert (created["organization_id"], created["name"], created["description"],
            created["category"]) == (org.id, "Washer", "", "")
    read = org.call("GET", f"/api/items/{created['id']}").json()
    assert {k: read[k] for k in MEMBERS[:5]} == {k: created[k] for k in MEMBERS[:5]}


def test_lists_are_in_name_order_and_null_when_empty(org):
    assert org.names("/api/items") is None
    for name in ("Nut", "Anchor", "Nut", "Hinge"):
        org.create_item(name)
    assert org.names("/api/items") == ["Anchor", "Hinge", "Nut", "Nut"]


def test_update_replaces_every_editable_field(org):
    item = org.create_item("Old", description="long text", category="tools")
    stored = org.call("GET", f"/api/items/{item['id']}").json()
    r = org.call("PUT", f"/api/items/{item['id']}", json={"name": "New"})
    assert r.status_code == 200, r.text
    assert r.json() == {**stored, "name": "New", "description": "", "category": ""}
    assert org.call("GET", f"/api/items/{item['id']}").json() == r.json()


def test_other_organizations_items_behave_as_missing(org, other):
    item = org.create_item("Mine", category="c")
    path = f"/api/items/{item['id']}"
    for method, body in (("GET", None), ("PUT", {"name": "Theirs"}), ("DELETE", None)):
        r = other.call(method, path, json=body)
        assert (r.status_code, r.json()) == (404, {"error": "Item not found"}), method
    assert other.names("/api/items") is None
    assert other.names("/api/items/search", params={"q": "Mine"}) is None
    assert org.call("GET", path).json()["name"] == "Mine"


def test_delete_answers_no_content_then_not_found(org):
    item = org.create_item()
    path = f"/api/items/{item['id']}"
    r = org.call("DELETE", path)
    assert (r.status_code, r.content) == (204, b"")
    assert r.headers["Content-Type"] == JSON_TYPE
    assert org.call("GET", path).status_code == 404
    r = org.call("DELETE", path)
    assert (r.status_code, r.json()) == (404, {"error": "Item not found"})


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


@pytest.fixture
def refused(sql):
    """A name the items table refuses by a rule of its own while the test runs."""
    name = "refused " + uuid.uuid4().hex
    sql(f"ALTER TABLE items ADD CONSTRAINT refuse_{name[8:]} CHECK (name <> '{name}') NOT VALID")
    yield name
    sql(f"ALTER TABLE items DROP CONSTRAINT refuse_{name[8:]}")


def test_writes_refused_by_the_database_answer_fixed_texts(api, org, sql, refused):
    r = org.call("POST", "/api/items", json={"name": refused})
    assert (r.status_code, r.json()) == (500, {"error": "Failed to create item"})
    assert sql("SELECT count(*) FROM items WHERE name = $1", refused) == [("0",)]
    item = org.create_item("Kept", description="d")
    r = org.call("PUT", f"/api/items/{item['id']}", json={"name": refused})
    assert (r.status_code, r.json()) == (404, {"error": "Item not found"})
    read = org.call("GET", f"/api/items/{item['id']}").json()
    assert (read["name"], read["description"]) == ("Kept", "d")
    lines = ['msg="Failed to create item: failed to create item: ',
             f'msg="Updating item: {item["id"]} for organization: {org.id}"',
             'msg="Failed to update item: failed to update item: ']
    assert wait_for(lambda: in_order(api.stderr(), lines)), api.stderr()[-2000:]


def test_text_holding_a_nul_byte_is_refused_not_cut_short(org, sql):
    marker = uuid.uuid4().hex
    r = org.call("POST", "/api/items", json={"name": marker + "\u0000tail"})
    assert (r.status_code, r.json()) == (500, {"error": "Failed to create item"})
    assert sql("SELECT count(*) FROM items WHERE name LIKE $1", marker + "%") == [("0",)]


def test_service_logs_each_step(api, org, other):
    item = org.create_item("Logged")
    assert other.call("PUT", f"/api/items/{item['id']}", json={"name": "x"}).status_code == 404
    other.names("/api/items/search")
    lines = [f'msg="Creating item for organization: {org.id}"',
             f'msg="Item created successfully: {item["id"]}"',
             f'msg="Updating item: {item["id"]} for organization: {other.id}"',
             'msg="Failed to get item for update: item not found"',
             f'msg="Searching items for organization: {other.id} query:  category: "']
    assert wait_for(lambda: lines[-1] in api.stderr()), api.stderr()[-2000:]
    assert in_order(api.stderr(), lines)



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
