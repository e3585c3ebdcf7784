"""Stock operations over HTTP: placing items at locations, moves, re-counts,
removal, the placement lists and the combined search with its paging. Every
test makes its own organization."""

import re
import uuid

import pytest

from conftest import Org, wait_for

JSON_TYPE = "application/json; charset=utf-8"
ZERO = "00000000-0000-0000-0000-000000000000"
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})$")
PLACEMENT_MEMBERS = ["id", "organization_id", "item_id", "location_id", "quantity", "created_at"]


def details_line(key, field, tag):
    return f"Key: '{key}' Error:Field validation for '{field}' failed on the '{tag}' tag"


@pytest.fixture
def stocked(org):
    """One item at one location."""
    item = org.item()
    location = org.location()
    placement = org.place(item, location, 5)
    return org, item, location, placement


def assert_error(r, status, message):
    assert r.status_code == status, r.text
    assert r.headers["Content-Type"] == JSON_TYPE
    assert r.json() == {"error": message}


def assert_validation(r, lines):
    assert r.status_code == 400, r.text
    assert r.json() == {"details": "\n".join(lines), "error": "Validation failed"}


# --- placing ---------------------------------------------------------------


def test_place_item_answers_the_new_placement(org):
    item, location = org.item(), org.location()
    r = org.call("POST", "/api/operations/place-item",
                 json={"item_id": item, "location_id": location, "quantity": 7})
    assert r.status_code == 201, r.text
    assert r.headers["Content-Type"] == JSON_TYPE
    body = r.json()
    assert list(body) == PLACEMENT_MEMBERS
    assert body["organization_id"] == org.id
    assert (body["item_id"], body["location_id"], body["quantity"]) == (item, location, 7)
    assert uuid.UUID(body["id"]).version == 4
    assert RFC3339.match(body["created_at"]), body["created_at"]
    [listed] = org.placements_of_item(item)
    assert {k: listed[k] for k in PLACEMENT_MEMBERS[:5]} == {k: body[k] for k in PLACEMENT_MEMBERS[:5]}


@pytest.mark.parametrize("quantity, tag", [(0, "required"), (-5, "min"), (None, "required")])
def test_place_item_quantity_rules(org, quantity, tag):
    item, location = org.item(), org.location()
    r = org.call("POST", "/api/operations/place-item",
                 json={"item_id": item, "location_id": location, "quantity": quantity})
    assert_validation(r, [details_line("PlaceItemRequest.Quantity", "Quantity", tag)])


def test_place_item_empty_object_reports_three_fields(org):
    r = org.call("POST", "/api/operations/place-item", json={})
    assert_validation(r, [details_line("PlaceItemRequest.ItemID", "ItemID", "required"),
                          details_line("PlaceItemRequest.LocationID", "LocationID", "required"),
                          details_line("PlaceItemRequest.Quantity", "Quantity", "required")])


def test_place_item_all_zero_identifier_is_required(org):
    location = org.location()
    r = org.call("POST", "/api/operations/place-item",
                 json={"item_id": ZERO, "location_id": location, "quantity": 1})
    assert_validation(r, [details_line("PlaceItemRequest.ItemID", "ItemID", "required")])


@pytest.mark.parametrize("body", [
    b"",
    b"not json",
    b'{"item_id": "X", "location_id": "Y", "quantity": 1}',
    b'{"quantity": "3"}',
    b'{"quantity": 1.5}',
    b'{"quantity": 1e2}',
    b"[1, 2]",
])
def test_place_item_bodies_that_do_not_bind(org, body):
    r = org.call("POST", "/api/operations/place-item", data=body)
    assert_error(r, 400, "Invalid request body")


def test_place_item_outside_the_organization_fails(api, org):
    other = Org(api)
    mine_item, mine_location = org.item(), org.location()
    their_item, their_location = other.item(), other.location()
    for item, location in [(their_item, mine_location), (mine_item, their_location),
                           (str(uuid.uuid4()), mine_location)]:
        r = org.call("POST", "/api/operations/place-item",
                     json={"item_id": item, "location_id": location, "quantity": 1})
        assert_error(r, 500, "Failed to place item")
    assert org.placements_of_item(mine_item) is None


def test_placing_twice_gives_two_placements_newest_first(org):
    item, location = org.item(), org.location()
    first = org.place(item, location, 1)
    second = org.place(item, location, 2)
    assert first["id"] != second["id"]
    assert [p["id"] for p in org.placements_of_item(item)] == [second["id"], first["id"]]
    r = org.call("GET", f"/api/operations/locations/{location}/placements")
    assert r.status_code == 200
    assert [p["quantity"] for p in r.json()] == [2, 1]


# --- moving ------------------------------------------------------------------


def test_move_item(stocked):
    org, item, location, placement = stocked
    target = org.location("Bin", "2 Side St")
    r = org.call("POST", f"/api/operations/move-item/{placement['id']}",
                 json={"new_location_id": target})
    assert r.status_code == 200, r.text
    assert r.json() == {"message": "Item moved successfully"}
    [moved] = org.placements_of_item(item)
    assert (moved["location_id"], moved["quantity"]) == (target, 5)
    # Moving to where it already is succeeds as well.
    r = org.call("POST", f"/api/operations/move-item/{placement['id']}",
                 json={"new_location_id": target})
    assert r.status_code == 200, r.text


@pytest.mark.parametrize("body, lines", [
    ({}, [details_line("NewLocationID", "NewLocationID", "required")]),
    ({"new_location_id": None}, [details_line("NewLocationID", "NewLocationID", "required")]),
    ({"new_location_id": ZERO}, [details_line("NewLocationID", "NewLocationID", "required")]),
])
def test_move_item_validation(stocked, body, lines):
    org, _, _, placement = stocked
    r = org.call("POST", f"/api/operations/move-item/{placement['id']}", json=body)
    assert_validation(r, lines)


def test_move_item_checks_the_path_before_the_body(org):
    r = org.call("POST", "/api/operations/move-item/not-a-uuid", data=b"{broken")
    assert_error(r, 400, "Invalid placement ID")
    r = org.call("POST", f"/api/operations/move-item/{uuid.uuid4()}", data=b"{broken")
    assert_error(r, 400, "Invalid request body")


def test_move_item_outside_the_organization_is_not_found(api, stocked):
    org, item, location, placement = stocked
    other = Org(api)
    their_location = other.location()
    their_placement = other.place(other.item(), their_location)
    cases = [(placement["id"], their_location),     # new location of another organization
             (placement["id"], str(uuid.uuid4())),  # new location that exists nowhere
             (their_placement["id"], location),     # placement of another organization
             (str(uuid.uuid4()), location)]
    for placement_id, target in cases:
        r = org.call("POST", f"/api/operations/move-item/{placement_id}",
                     json={"new_location_id": target})
        assert_error(r, 404, "Placement not found")
    assert org.placements_of_item(item)[0]["location_id"] == location
    assert other.placements_of_item(their_placement["item_id"])[0]["location_id"] == their_location


# --- re-counting -----------------------------------------------------------


def test_update_quantity(stocked):
    org, item, _, placement = stocked
    for quantity in (42, 42):  # the same value twice also succeeds
        r = org.call("PUT", f"/api/operations/placements/{placement['id']}/quantity",
                     json={"quantity": quantity})
        assert r.status_code == 200, r.text
        assert r.json() == {"message": "Quantity updated successfully"}
    assert org.placements_of_item(item)[0]["quantity"] == 42


@pytest.mark.parametrize("body, status, expected", [
    ({}, 400, [details_line("Quantity", "Quantity", "required")]),
    ({"quantity": 0}, 400, [details_line("Quantity", "Quantity", "required")]),
    ({"quantity": -5}, 400, [details_line("Quantity", "Quantity", "min")]),
    ({"quantity": "3"}, 400, "Invalid request body"),
    ({"quantity": 2.5}, 400, "Invalid request body"),
    ({"quantity": 9223372036854775808}, 400, "Invalid request body"),
])
def test_update_quantity_rejects(stocked, body, status, expected):
    org, item, _, placement = stocked
    r = org.call("PUT", f"/api/operations/placements/{placement['id']}/quantity", json=body)
    if isinstance(expected, str):
        assert_error(r, status, expected)
    else:
        assert_validation(r, expected)
    assert org.placements_of_item(item)[0]["quantity"] == 5


def test_update_quantity_outside_the_organization_is_not_found(api, stocked):
    org, _, _, placement = stocked
    other = Org(api)
    for placement_id in (placement["id"], str(uuid.uuid4())):
        r = other.call("PUT", f"/api/operations/placements/{placement_id}/quantity",
                       json={"quantity": 3})
        assert_error(r, 404, "Placement not found")
    r = org.call("PUT", "/api/operations/placements/12/quantity", data=b"{")
    assert_error(r, 400, "Invalid placement ID")


# --- removal -----------------------------------------------------------------


def test_delete_placement_twice(stocked):
    org, item, _, placement = stocked
    path = f"/api/operations/placements/{placement['id']}"
    r = org.call("DELETE", path)
    assert r.status_code == 204
    assert r.content == b""
    assert r.headers["Content-Type"] == JSON_TYPE
    assert_error(org.call("DELETE", path), 404, "Placement not found")
    assert org.placements_of_item(item) is None


def test_delete_placement_outside_the_organization_is_not_found(api, stocked):
    org, item, _, placement = stocked
    other = Org(api)
    assert_error(other.call("DELETE", f"/api/operations/placements/{placement['id']}"),
                 404, "Placement not found")
    assert_error(org.call("DELETE", "/api/operations/placements/xyz"), 400, "Invalid placement ID")
    assert len(org.placements_of_item(item)) == 1


# --- placement lists ---------------------------------------------------------


def test_placement_lists_of_an_empty_item_and_location_are_null(org):
    for path in (f"/api/operations/items/{org.item()}/placements",
                 f"/api/operations/locations/{org.location()}/placements"):
        r = org.call("GET", path)
        assert r.status_code == 200, r.text
        assert r.headers["Content-Type"] == JSON_TYPE
        assert r.content == b"null"


@pytest.mark.parametrize("kind, message, invalid", [
    ("items", "Item not found", "Invalid item ID"),
    ("locations", "Location not found", "Invalid location ID"),
])
def test_placement_lists_of_unknown_ids(api, stocked, kind, message, invalid):
    org, item, location, _ = stocked
    own = item if kind == "items" else location
    other = Org(api)
    assert_error(other.call("GET", f"/api/operations/{kind}/{own}/placements"), 404, message)
    assert_error(org.call("GET", f"/api/operations/{kind}/{uuid.uuid4()}/placements"),
                 404, message)
    assert_error(org.call("GET", f"/api/operations/{kind}/nope/placements"), 400, invalid)
    # The 32-digit and braced forms name the same record.
    bare = own.replace("-", "").upper()
    r = org.call("GET", f"/api/operations/{kind}/{bare}/placements")
    assert r.status_code == 200 and len(r.json()) == 1


def test_endpoints_need_a_token(api, stocked):
    _, item, location, placement = stocked
    for method, path in [("POST", "/api/operations/place-item"),
                         ("POST", f"/api/operations/move-item/{placement['id']}"),
                         ("GET", "/api/operations/search"),
                         ("GET", f"/api/operations/items/{item}/placements"),
                         ("GET", f"/api/operations/locations/{location}/placements"),
                         ("PUT", f"/api/operations/placements/{placement['id']}/quantity"),
                         ("DELETE", f"/api/operations/placements/{placement['id']}")]:
        r = api.request(method, path, json={})
        assert r.status_code == 401, (method, path, r.text)


def test_failed_look_ups_are_logged(api, org):
    location = org.location()
    missing = str(uuid.uuid4())
    org.call("POST", "/api/operations/place-item",
             json={"item_id": missing, "location_id": location, "quantity": 1})
    org.call("DELETE", f"/api/operations/placements/{missing}")
    expected = [f"Placing item: {missing} in location: {location} for organization: {org.id}",
                "Item not found or not accessible: item not found",
                f"Deleting placement: {missing} for organization: {org.id}",
                "Item placement not found or not accessible: item placement not found"]
    assert wait_for(lambda: all(line in api.stderr() for line in expected)), api.stderr()[-2000:]


def service_lines(api, start):
    """(level, message) of the service log lines written after offset start."""
    lines = []
    for line in api.stderr()[start:].splitlines():
        m = re.search(r" level=(\w+) msg=(.*)$", line)
        if m:
            message = m.group(2)
            lines.append((m.group(1), message[1:-1] if message.startswith('"') else message))
    return lines


def test_service_log_lines_of_each_operation_in_order(api, org):
    other = Org(api)
    item, location, target = org.item(), org.location(), org.location("Bin")
    their_location = other.location()
    start = len(api.stderr())
    placement = org.place(item, location, 3)["id"]
    for target_id in (target, their_location):
        org.call("POST", f"/api/operations/move-item/{placement}",
                 json={"new_location_id": target_id})
    org.call("PUT", f"/api/operations/placements/{placement}/quantity", json={"quantity": 9})
    org.call("GET", f"/api/operations/items/{item}/placements")
    org.call("GET", f"/api/operations/locations/{their_location}/placements")
    org.search(q="Wid", category="x", address="y")
    org.call("DELETE", f"/api/operations/placements/{placement}")
    o = org.id
    expected = [
        ("info", f"Placing item: {item} in location: {location} for organization: {o}"),
        ("info", f"Item placed successfully: {placement}"),
        ("info", f"Moving item placement: {placement} to location: {target} for organization: {o}"),
        ("info", f"Item moved successfully from location: {location} to: {target}"),
        ("info", f"Moving item placement: {placement} to location: {their_location} "
                 f"for organization: {o}"),
        ("error", "New location not found or not accessible: storage location not found"),
        ("info", f"Updating quantity for placement: {placement} to: 9 in organization: {o}"),
        ("info", f"Quantity updated successfully for placement: {placement}"),
        ("info", f"Getting placements for item: {item} in organization: {o}"),
        ("info", f"Getting placements for location: {their_location} in organization: {o}"),
        ("error", "Location not found or not accessible: storage location not found"),
        ("info", f"Searching items with locations for organization: {o} query: Wid"),
        ("info", f"Deleting placement: {placement} for organization: {o}"),
        ("info", f"Placement deleted successfully: {placement}"),
    ]
    assert wait_for(lambda: service_lines(api, start) == expected), service_lines(api, start)


# --- the combined search -----------------------------------------------------


@pytest.fixture
def catalog(org):
    """Three items at three locations; Bravo twice at North."""
    items = {name: org.item(name, desc, cat) for name, desc, cat in [
        ("Alpha", "red paint", "Paint"),
        ("Bravo", "steel bolts", "Hardware"),
        ("Charlie", "copper wire 50%", "hardware"),
        ("Delta", "never placed", "Paint"),
    ]}
    locations = {name: org.location(name, address) for name, address in [
        ("North", "12 Harbour Road"),
        ("South", "7 Mill Lane"),
        ("West", "99 harbour view"),
    ]}
    for item, location, quantity in [("Charlie", "North", 3), ("Alpha", "South", 1),
                                     ("Bravo", "West", 4), ("Alpha", "North", 2),
                                     ("Bravo", "North", 5), ("Bravo", "North", 6)]:
        org.place(items[item], locations[location], quantity)
    return org, items, locations


def pairs(body):
    return [(row["item"]["name"], row["location"]["name"], row["quantity"])
            for row in body["items"] or []]


ALL_ROWS = [("Alpha", "North", 2), ("Alpha", "South", 1), ("Bravo", "North", 5),
            ("Bravo", "North", 6), ("Bravo", "West", 4), ("Charlie", "North", 3)]


@pytest.mark.parametrize("params, expected", [
    ({}, ALL_ROWS),
    ({"q": "BOLT"}, [r for r in ALL_ROWS if r[0] == "Bravo"]),      # description, any case
    ({"q": "alp"}, [r for r in ALL_ROWS if r[0] == "Alpha"]),       # name
    ({"q": "%"}, ALL_ROWS),
    ({"q": "r_d"}, [r for r in ALL_ROWS if r[0] == "Alpha"]),       # _ is any one character
    ({"q": "50%"}, [r for r in ALL_ROWS if r[0] == "Charlie"]),
    ({"q": "r\\_d"}, []),                                          # \_ is a literal _
    ({"q": "50\\%"}, [r for r in ALL_ROWS if r[0] == "Charlie"]),  # \% is a literal %
    ({"category": "Hardware"}, [r for r in ALL_ROWS if r[0] == "Bravo"]),  # exact case
    ({"category": "hardware"}, [r for r in ALL_ROWS if r[0] == "Charlie"]),
    ({"address": "HARBOUR"}, [r for r in ALL_ROWS if r[1] in ("North", "West")]),
    ({"q": "b", "category": "Hardware"}, [r for r in ALL_ROWS if r[0] == "Bravo"]),
    ({"q": "r", "address": "mill"}, [("Alpha", "South", 1)]),
    ({"category": "Hardware", "address": "view"}, [("Bravo", "West", 4)]),
    ({"q": "steel", "category": "Hardware", "address": "road"},
     [("Bravo", "North", 5), ("Bravo", "North", 6)]),
    ({"q": "", "category": "", "address": ""}, ALL_ROWS),
])
def test_search_filters(catalog, params, expected):
    org, _, _ = catalog
    r = org.search(**params)
    assert r.status_code == 200, r.text
    body = r.json()
    assert list(body) == ["items", "total_count"]
    # Bravo's two placements at North come in either order.
    assert sorted(pairs(body)) == sorted(expected)
    assert [p[:2] for p in pairs(body)] == [p[:2] for p in expected]
    assert body["total_count"] == len(expected)


@pytest.mark.parametrize("params", [{"q": "nothing-like-this"}, {"category": "Paint", "address": "view"}])
def test_search_without_matches(catalog, params):
    org, _, _ = catalog
    r = org.search(**params)
    assert r.status_code == 200
    assert r.content == b'{"items":null,"total_count":0}'


def test_search_rows_carry_item_location_and_quantity(catalog):
    org, items, locations = catalog
    body = org.search(q="copper").json()
    [row] = body["items"]
    assert list(row) == ["item", "location", "quantity"]
    assert row["item"]["id"] == items["Charlie"]
    assert list(row["item"]) == ["id", "organization_id", "name", "description", "category",
                                 "created_at"]
    assert row["location"]["id"] == locations["North"]
    assert "parent_id" not in row["location"]
    assert row["location"]["coordinates"] == {}
    assert row["quantity"] == 3


def test_search_never_shows_another_organization(api, catalog):
    org, _, _ = catalog
    other = Org(api)
    other.place(other.item("Alpha"), other.location("North", "12 Harbour Road"))
    assert org.search().json()["total_count"] == len(ALL_ROWS)
    assert pairs(other.search().json()) == [("Alpha", "North", 1)]


def test_search_coordinates_as_stored(org, sql):
    item = org.item("Gauge")
    located = org.location("A", "x", coordinates={"z": 1.50, "a": {"c": True, "b": None}})
    empty = org.location("B", "x")
    nulled = org.location("C", "x")
    sql("UPDATE storage_locations SET coordinates = NULL WHERE id = $1", empty)
    sql("UPDATE storage_locations SET coordinates = 'null' WHERE id = $1", nulled)
    for location in (located, empty, nulled):
        org.place(item, location)
    r = org.search(q="Gauge")
    assert r.status_code == 200
    assert '"coordinates":{"a":{"b":null,"c":true},"z":1.5}' in r.text
    assert [row["location"]["coordinates"] for row in r.json()["items"]] == [
        {"a": {"b": None, "c": True}, "z": 1.5}, {}, None]
    # One row whose coordinates are not an object fails the whole search.
    sql("UPDATE storage_locations SET coordinates = '[1, 2]' WHERE id = $1", empty)
    assert_error(org.search(q="Gauge"), 500, "Failed to search")
    assert_error(org.search(), 500, "Failed to search")


@pytest.mark.parametrize("params", [{"page": "two"}, {"page_size": "1.5"}, {"page": "0x10"},
                                    {"page": "1", "page_size": "ten"}])
def test_search_query_that_does_not_bind(org, params):
    assert_error(org.search(**params), 400, "Invalid query parameters")


def test_search_pages_cover_every_match_once(catalog):
    org, _, _ = catalog
    whole = org.search(page_size=100).json()
    assert whole["total_count"] == len(ALL_ROWS)
    ids = lambda body: [(row["item"]["id"], row["location"]["id"], row["quantity"])
                        for row in body["items"] or []]
    for size in (1, 2, 4, 5):
        seen = []
        page = 1
        while True:
            body = org.search(page=page, page_size=size).json()
            assert body["total_count"] == len(ALL_ROWS)
            if body["items"] is None:
                break
            assert len(body["items"]) <= size
            seen += ids(body)
            page += 1
        assert seen == ids(whole), size
        assert page == -(-len(ALL_ROWS) // size) + 1


def test_search_orders_items_of_the_same_name_by_location(org):
    """Two items named alike interleave by location name; every page size
    walks the same order and shows each placement once."""
    first, second = org.item("Echo", "one"), org.item("Echo", "two")
    names = ["D", "B", "E", "A", "C"]
    locations = {name: org.location(name) for name in names}
    placed = {}
    for n, name in enumerate(names):
        placement = org.place(first if n % 2 else second, locations[name], n + 1)
        placed[placement["id"]] = name
    whole = org.search(q="Echo").json()
    assert [row["location"]["name"] for row in whole["items"]] == sorted(names)
    assert len({row["item"]["id"] for row in whole["items"]}) == 2
    for size in (1, 2, 3):
        rows = []
        for page in range(1, 6):
            body = org.search(q="Echo", page=page, page_size=size).json()
            assert body["total_count"] == len(names)
            rows += body["items"] or []
        assert [(r["location"]["name"], r["quantity"]) for r in rows] == \
            [(r["location"]["name"], r["quantity"]) for r in whole["items"]], size


@pytest.mark.parametrize("params, same_as", [
    ({"page": 0}, {"page": 1}),
    ({"page": -3}, {}),
    ({"page_size": 0}, {"page_size": 20}),
    ({"page_size": -1, "page": 1}, {}),
    ({"page": "+1", "page_size": "+2"}, {"page_size": 2}),
    ({"page": ""}, {}),  # an empty value reads as 0
])
def test_search_page_normalisation(catalog, params, same_as):
    org, _, _ = catalog
    assert org.search(**params).json() == org.search(**same_as).json()


def test_search_page_past_the_end(catalog):
    org, _, _ = catalog
    for page, size in [(3, 3), (1000, 20), (9223372036854775807, 9223372036854775807),
                       (2, 9223372036854775807)]:
        r = org.search(page=page, page_size=size)
        assert r.status_code == 200, r.text
        assert r.json() == {"items": None, "total_count": len(ALL_ROWS)}
    assert len(org.search(page=2, page_size=5).json()["items"]) == 1
