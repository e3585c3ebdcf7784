"""Items and storage locations over HTTP where the two catalogue records
behave alike: the failure answers of their endpoints, lists, deletes, tenant
isolation, writes the database refuses and the service's log lines. Each test
runs once per record kind; what only one kind has is in test_items.py and
test_locations.py."""

import json
import uuid
from dataclasses import dataclass
from typing import Callable

import pytest

from conftest import in_order, wait_for

JSON_TYPE = "application/json; charset=utf-8"
NOWHERE = str(uuid.uuid4())


@dataclass
class Kind:
    """What a test needs to know of one record kind."""
    word: str                    # as the service's log lines name it
    path: str
    table: str
    not_found: str               # the error answer for a missing record
    store_not_found: str         # the store's error for it, in the service's log
    create_failed: str           # the error answer when the database refuses a create
    store_word: str              # as the store's errors name it
    body: Callable[[str], dict]  # a valid request body with that name
    create: Callable             # create(org, name, **fields) -> the record
    kept: dict                   # fields set at create that a refused write must leave alone
    hidden: Callable             # (org, record) -> more lists another organization finds empty


LOCATION_BODY = {"name": "Bin", "address": "Aisle 4", "type": "bin"}


def location_children(org, location):
    # A child of the owner's makes the other organization's empty answer mean something.
    org.create_location("Kid", parent_id=location["id"])
    return [f"/api/locations/{location['id']}/children"]


ITEMS = Kind(word="item", path="/api/items", table="items", not_found="Item not found",
             store_not_found="item not found", create_failed="Failed to create item",
             store_word="item", body=lambda name: {"name": name},
             create=lambda org, name, **fields: org.create_item(name, **fields),
             kept={"description": "d", "category": "c"},
             hidden=lambda org, item: ["/api/items/search?q=Mine"])
LOCATIONS = Kind(word="location", path="/api/locations", table="storage_locations",
                 not_found="Location not found", store_not_found="storage location not found",
                 create_failed="Failed to create location", store_word="storage location",
                 body=lambda name: {**LOCATION_BODY, "name": name},
                 create=lambda org, name, **fields: org.create_location(name, **fields),
                 kept={"coordinates": {"k": 2}}, hidden=location_children)


@pytest.fixture(params=[ITEMS, LOCATIONS], ids=lambda kind: kind.word)
def kind(request):
    return request.param


ITEM_DETAILS = ("Key: 'CreateItemRequest.Name' Error:Field validation for 'Name' failed "
                "on the 'required' tag")


def location_details(*fields):
    return "\n".join(f"Key: 'CreateLocationRequest.{f}' Error:Field validation for "
                     f"'{f}' failed on the 'required' tag" for f in fields)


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
    ("POST", "/api/items", {"name": ""}, 400, "Validation failed", ITEM_DETAILS),
    ("POST", "/api/items", "null", 400, "Validation failed", ITEM_DETAILS),
    ("POST", "/api/items", {"description": "no name"}, 400, "Validation failed", ITEM_DETAILS),
    ("PUT", "/api/items/" + NOWHERE, "null", 400, "Validation failed", ITEM_DETAILS),

    ("GET", "/api/locations/not-a-uuid", None, 400, "Invalid location ID", None),
    ("GET", "/api/locations/" + NOWHERE[:-1], None, 400, "Invalid location ID", None),
    ("PUT", "/api/locations/not-a-uuid", "{broken", 400, "Invalid location ID", None),
    ("DELETE", "/api/locations/not-a-uuid", None, 400, "Invalid location ID", None),
    ("GET", "/api/locations/not-a-uuid/children", None, 400, "Invalid parent location ID", None),
    ("GET", "/api/locations/" + NOWHERE, None, 404, "Location not found", None),
    ("PUT", "/api/locations/" + NOWHERE, LOCATION_BODY, 404, "Location not found", None),
    ("DELETE", "/api/locations/" + NOWHERE, None, 404, "Location not found", None),
    ("POST", "/api/locations", "", 400, "Invalid request body", None),
    ("POST", "/api/locations", "[1]", 400, "Invalid request body", None),
    ("POST", "/api/locations", {**LOCATION_BODY, "parent_id": ""}, 400, "Invalid request body",
     None),
    ("POST", "/api/locations", {**LOCATION_BODY, "parent_id": 7}, 400, "Invalid request body",
     None),
    ("POST", "/api/locations", {**LOCATION_BODY, "coordinates": [1, 2]}, 400,
     "Invalid request body", None),
    ("POST", "/api/locations", {**LOCATION_BODY, "name": 5}, 400, "Invalid request body", None),
    ("PUT", "/api/locations/" + NOWHERE, "", 400, "Invalid request body", None),
    ("POST", "/api/locations", {**LOCATION_BODY, "name": ""}, 400, "Validation failed",
     location_details("Name")),
    ("POST", "/api/locations", "null", 400, "Validation failed",
     location_details("Name", "Address", "Type")),
    ("PUT", "/api/locations/" + NOWHERE, {"name": "x"}, 400, "Validation failed",
     location_details("Address", "Type")),
]


@pytest.mark.parametrize("method,path,body,status,error,detail", OUTCOMES)
def test_failure_answers(org, method, path, body, status, error, detail):
    data = json.dumps(body) if isinstance(body, dict) else body
    r = org.call(method, path, data=data)
    assert r.status_code == status, r.text
    assert r.headers["Content-Type"] == JSON_TYPE
    expected = {"error": error} if detail is None else {"details": detail, "error": error}
    assert r.json() == expected


def test_requests_without_token_are_refused(api, kind):
    r = api.get(kind.path)
    assert r.status_code == 401
    assert r.json() == {"error": "Authorization header required"}


def test_lists_are_in_name_order_and_null_when_empty(kind, org):
    assert org.names(kind.path) is None
    for name in ("Nut", "Anchor", "Nut", "Hinge"):
        kind.create(org, name)
    assert org.names(kind.path) == ["Anchor", "Hinge", "Nut", "Nut"]


def test_delete_answers_no_content_then_not_found(kind, org):
    record = kind.create(org, "Gone")
    path = f"{kind.path}/{record['id']}"
    r = org.call("DELETE", path)
    assert (r.status_code, r.content) == (204, b"")
    assert r.headers["Content-Type"] == JSON_TYPE
    assert org.call("GET", path).status_code == 404
    r = org.call("DELETE", path)
    assert (r.status_code, r.json()) == (404, {"error": kind.not_found})


def test_other_organizations_records_behave_as_missing(kind, org, other):
    record = kind.create(org, "Mine", **kind.kept)
    hidden = kind.hidden(org, record)
    path = f"{kind.path}/{record['id']}"
    for method, body in (("GET", None), ("PUT", kind.body("Theirs")), ("DELETE", None)):
        r = other.call(method, path, json=body)
        assert (r.status_code, r.json()) == (404, {"error": kind.not_found}), method
    assert other.names(kind.path) is None
    for listed in hidden:
        assert other.names(listed) is None, listed
    read = org.call("GET", path).json()
    assert {k: read[k] for k in ("name", *kind.kept)} == {"name": "Mine", **kind.kept}


@pytest.fixture
def refused(kind, sql):
    """A name the kind's table refuses by a rule of its own while the test runs."""
    name = "refused " + uuid.uuid4().hex
    sql(f"ALTER TABLE {kind.table} ADD CONSTRAINT refuse_{name[8:]} "
        f"CHECK (name <> '{name}') NOT VALID")
    yield name
    sql(f"ALTER TABLE {kind.table} DROP CONSTRAINT refuse_{name[8:]}")


def test_writes_refused_by_the_database_answer_fixed_texts(api, kind, org, sql, refused):
    r = org.call("POST", kind.path, json=kind.body(refused))
    assert (r.status_code, r.json()) == (500, {"error": kind.create_failed})
    assert sql(f"SELECT count(*) FROM {kind.table} WHERE name = $1", refused) == [("0",)]
    record = kind.create(org, "Kept", **kind.kept)
    r = org.call("PUT", f"{kind.path}/{record['id']}", json=kind.body(refused))
    assert (r.status_code, r.json()) == (404, {"error": kind.not_found})
    read = org.call("GET", f"{kind.path}/{record['id']}").json()
    assert {k: read[k] for k in ("name", *kind.kept)} == {"name": "Kept", **kind.kept}
    lines = [f'msg="Failed to create {kind.word}: failed to create {kind.store_word}: ',
             f'msg="Updating {kind.word}: {record["id"]} for organization: {org.id}"',
             f'msg="Failed to update {kind.word}: failed to update {kind.store_word}: ']
    assert wait_for(lambda: in_order(api.stderr(), lines)), api.stderr()[-2000:]


def test_service_logs_a_create_and_another_organizations_update(api, kind, org, other):
    record = kind.create(org, "Logged")
    r = other.call("PUT", f"{kind.path}/{record['id']}", json=kind.body("x"))
    assert r.status_code == 404
    word = kind.word
    lines = [f'msg="Creating {word} for organization: {org.id}"',
             f'msg="{word.capitalize()} created successfully: {record["id"]}"',
             f'msg="Updating {word}: {record["id"]} for organization: {other.id}"',
             f'msg="Failed to get {word} for update: {kind.store_not_found}"']
    assert wait_for(lambda: lines[-1] in api.stderr()), api.stderr()[-2000:]
    assert in_order(api.stderr(), lines)
