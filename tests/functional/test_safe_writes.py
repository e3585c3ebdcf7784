"""Writes that are safe to race and to retry: compare-and-set quantities on
moves and re-counts, entity tags with conditional requests on items and
locations. Every test makes its own organization."""

import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

JSON_TYPE = "application/json; charset=utf-8"


@pytest.fixture
def stocked(org):
    """Five of one item at one location, and a second location to move to."""
    item, location, target = org.item(), org.location(), org.location("Bin")
    return org, item, target, org.place(item, location, 5)


def recount_path(placement):
    return f"/api/operations/placements/{placement['id']}/quantity"


def move_path(placement):
    return f"/api/operations/move-item/{placement['id']}"


def changes(stocked):
    """Each guarded change as (method, path, body without the expectation)."""
    org, _, target, placement = stocked
    return [("PUT", recount_path(placement), {"quantity": 9}),
            ("POST", move_path(placement), {"new_location_id": target})]


# --- compare-and-set quantities ----------------------------------------------


def test_a_change_expecting_the_held_quantity_is_made(stocked):
    org, item, target, placement = stocked
    for method, path, body in changes(stocked):
        r = org.call(method, path, json={**body, "expected_quantity": org.placements_of_item(item)[0]["quantity"]})
        assert r.status_code == 200, r.text
    [now] = org.placements_of_item(item)
    assert (now["quantity"], now["location_id"]) == (9, target)
    assert [e["kind"] for e in org.entries(placement_id=placement["id"])] == \
        ["placed", "recounted", "moved"]


def test_a_change_expecting_another_quantity_changes_nothing(stocked):
    org, item, _, placement = stocked
    before = org.placements_of_item(item)
    for method, path, body in changes(stocked):
        r = org.call(method, path, json={**body, "expected_quantity": 4})
        assert r.status_code == 409, r.text
        assert r.headers["Content-Type"] == JSON_TYPE
        assert r.json() == {"error": "Quantity changed", "current_quantity": 5}
    assert org.placements_of_item(item) == before
    assert [e["kind"] for e in org.entries(placement_id=placement["id"])] == ["placed"]


@pytest.mark.parametrize("expected", ["5", 5.5, 1e2, True, [5], {"n": 5}, 9223372036854775808])
def test_an_expected_quantity_that_is_no_integer_is_a_bad_body(stocked, expected):
    org, item, _, placement = stocked
    for method, path, body in changes(stocked):
        r = org.call(method, path, json={**body, "expected_quantity": expected})
        assert r.status_code == 400, r.text
        assert r.json() == {"error": "Invalid request body"}
    assert org.placements_of_item(item)[0]["quantity"] == 5
    assert len(org.entries(placement_id=placement["id"])) == 1


def test_a_null_expected_quantity_is_no_expectation(stocked):
    org, item, _, placement = stocked
    r = org.call("PUT", recount_path(placement), json={"quantity": 8, "expected_quantity": None})
    assert r.status_code == 200, r.text
    assert org.placements_of_item(item)[0]["quantity"] == 8


def test_a_missing_placement_is_not_found_whatever_it_expects(org):
    r = org.call("PUT", "/api/operations/placements/6ba7b810-9dad-11d1-80b4-00c04fd430c8/quantity",
                 json={"quantity": 3, "expected_quantity": 1})
    assert r.status_code == 404, r.text
    assert r.json() == {"error": "Placement not found"}


def test_concurrent_recounts_expecting_one_quantity_change_it_once(stocked):
    org, _, _, placement = stocked
    clients = 20
    start = threading.Barrier(clients)

    def recount(n):
        start.wait()
        return org.call("PUT", recount_path(placement),
                        json={"quantity": 100 + n, "expected_quantity": 5})

    with ThreadPoolExecutor(max_workers=clients) as pool:
        answers = list(pool.map(recount, range(clients)))
    statuses = sorted(r.status_code for r in answers)
    assert statuses == [200] + [409] * (clients - 1), [r.text for r in answers]
    [winner] = [n for n, r in enumerate(answers) if r.status_code == 200]
    assert {r.json()["current_quantity"] for r in answers if r.status_code == 409} == {100 + winner}
    entries = org.entries(placement_id=placement["id"])
    assert [(e["kind"], e["quantity_before"], e["quantity_after"]) for e in entries] == \
        [("placed", None, 5), ("recounted", 5, 100 + winner)]


# --- entity tags and conditional requests --------------------------------------

RECORDS = {
    "item": ("/api/items", {"name": "Bolt"}, {"name": "Nut"}),
    "location": ("/api/locations", {"name": "Shelf", "address": "Dock 1", "type": "shelf"},
                 {"name": "Rack", "address": "Dock 2", "type": "rack"}),
}


@pytest.fixture(params=sorted(RECORDS))
def record(request, org):
    """A freshly created item or location: (org, its path, its creation
    answer, a second valid body)."""
    base, body, other_body = RECORDS[request.param]
    r = org.call("POST", base, json=body)
    assert r.status_code == 201, r.text
    return org, f"{base}/{r.json()['id']}", r, other_body


def test_every_answer_of_a_record_carries_a_strong_tag_that_follows_its_changes(record):
    org, path, created, other_body = record
    tag = created.headers["ETag"]
    assert tag.startswith('"') and not tag.startswith("W/")
    # A location created without coordinates answers null and reads back
    # with {}: one record, one tag.
    got = org.call("GET", path)
    assert got.headers["ETag"] == tag
    assert org.call("GET", path).headers["ETag"] == tag
    put = org.call("PUT", path, json=other_body)
    assert put.status_code == 200, put.text
    assert put.headers["ETag"] != tag
    assert org.call("GET", path).headers["ETag"] == put.headers["ETag"]


def test_the_tag_is_the_same_on_another_instance_and_after_a_restart(service, org):
    r = org.call("POST", "/api/items", json={"name": "Bolt"})
    path = f"/api/items/{r.json()['id']}"
    # The other instance shares the token secret of the first.
    first = service({"JWT_SECRET": org.api.env["JWT_SECRET"]})
    assert first.get(path, headers=org.headers).headers["ETag"] == r.headers["ETag"]
    first.stop()
    again = service({"JWT_SECRET": org.api.env["JWT_SECRET"]}).get(path, headers=org.headers)
    assert again.status_code == 200, again.text
    assert again.headers["ETag"] == r.headers["ETag"]


@pytest.mark.parametrize("header, matches", [
    ("{tag}", True), ("W/{tag}", True), ('"other", {tag}', True), ("*", True),
    ('"other"', False), ("garbage", False),
])
def test_if_none_match_answers_304_without_a_body_when_it_names_the_tag(record, header, matches):
    org, path, created, _ = record
    tag = created.headers["ETag"]
    r = org.api.request("GET", path, headers={**org.headers,
                                              "If-None-Match": header.format(tag=tag)})
    if matches:
        assert r.status_code == 304, r.text
        assert r.content == b""
        assert r.headers["ETag"] == tag
    else:
        assert r.status_code == 200, r.text
        assert r.headers["ETag"] == tag


def test_a_lost_update_is_refused_with_the_current_tag(record):
    org, path, created, other_body = record
    seen = created.headers["ETag"]
    first = org.api.request("PUT", path, json=other_body, headers={**org.headers, "If-Match": seen})
    assert first.status_code == 200, first.text
    late = {**other_body, "name": "Late"}
    second = org.api.request("PUT", path, json=late, headers={**org.headers, "If-Match": seen})
    assert second.status_code == 412, second.text
    assert second.json() == {"error": "Precondition failed"}
    assert second.headers["ETag"] == first.headers["ETag"]
    assert org.call("GET", path).json()["name"] == other_body["name"]
    gone = org.api.request("DELETE", path, headers={**org.headers, "If-Match": seen})
    assert gone.status_code == 412, gone.text
    assert org.call("GET", path).status_code == 200


@pytest.mark.parametrize("header", ["{tag}", '"other", {tag}', "*"])
def test_if_match_naming_the_record_or_any_lets_the_write_through(record, header):
    org, path, created, other_body = record
    headers = {**org.headers, "If-Match": header.format(tag=created.headers["ETag"])}
    put = org.api.request("PUT", path, json=other_body, headers=headers)
    assert put.status_code == 200, put.text
    headers = {**org.headers, "If-Match": header.format(tag=put.headers["ETag"])}
    deleted = org.api.request("DELETE", path, headers=headers)
    assert deleted.status_code == 204, deleted.text
    assert org.call("GET", path).status_code == 404


@pytest.mark.parametrize("header", ['"other"', "W/{tag}", "garbage"])
def test_if_match_naming_no_current_tag_changes_nothing(record, header):
    org, path, created, other_body = record
    headers = {**org.headers, "If-Match": header.format(tag=created.headers["ETag"])}
    for method, body in (("PUT", other_body), ("DELETE", None)):
        r = org.api.request(method, path, json=body, headers=headers)
        assert r.status_code == 412, r.text
        assert r.headers["ETag"] == created.headers["ETag"]
    assert org.call("GET", path).headers["ETag"] == created.headers["ETag"]


def test_if_match_on_a_missing_record_is_not_found(record):
    org, path, created, other_body = record
    assert org.call("DELETE", path).status_code == 204
    for header in (created.headers["ETag"], "*"):
        for method, body in (("PUT", other_body), ("DELETE", None)):
            r = org.api.request(method, path, json=body, headers={**org.headers, "If-Match": header})
            assert r.status_code == 404, r.text


def test_deleting_an_item_refused_by_its_tag_keeps_its_placements(org):
    item, location = org.create_item(), org.location()
    placement = org.place(item["id"], location, 3)
    path = f"/api/items/{item['id']}"
    stale = org.call("GET", path).headers["ETag"]
    assert org.call("PUT", path, json={"name": "Renamed"}).status_code == 200
    r = org.api.request("DELETE", path, headers={**org.headers, "If-Match": stale})
    assert r.status_code == 412, r.text
    assert [p["id"] for p in org.placements_of_item(item["id"])] == [placement["id"]]
    assert [e["kind"] for e in org.entries(placement_id=placement["id"])] == ["placed"]


def test_racing_writes_with_one_tag_let_exactly_one_through(record):
    org, path, created, other_body = record
    clients = 10
    start = threading.Barrier(clients)

    def write(n):
        start.wait()
        body = {**other_body, "name": f"Writer {n}"}
        return org.api.request("PUT", path, json=body,
                               headers={**org.headers, "If-Match": created.headers["ETag"]})

    with ThreadPoolExecutor(max_workers=clients) as pool:
        answers = list(pool.map(write, range(clients)))
    assert sorted(r.status_code for r in answers) == [200] + [412] * (clients - 1)
    [winner] = [r for r in answers if r.status_code == 200]
    assert org.call("GET", path).json()["name"] == winner.json()["name"]
    assert {r.headers["ETag"] for r in answers} == {winner.headers["ETag"]}


# --- the organization ---------------------------------------------------------


def test_the_organization_takes_the_conditional_requests_of_a_record(org):
    path = f"/api/organizations/{org.id}"
    read = org.call("GET", path)
    seen = read.headers["ETag"]
    assert seen.startswith('"') and org.call("GET", path).headers["ETag"] == seen
    cached = org.api.request("GET", path, headers={**org.headers, "If-None-Match": seen})
    assert (cached.status_code, cached.content, cached.headers["ETag"]) == (304, b"", seen)

    renamed = {"name": "Renamed", "type": "warehouse"}
    put = org.api.request("PUT", path, json=renamed, headers={**org.headers, "If-Match": seen})
    assert put.status_code == 200, put.text
    assert put.headers["ETag"] == org.call("GET", path).headers["ETag"] != seen
    late = org.api.request("PUT", path, json={**renamed, "name": "Late"},
                           headers={**org.headers, "If-Match": seen})
    assert late.status_code == 412, late.text
    assert late.json() == {"error": "Precondition failed"}
    assert late.headers["ETag"] == put.headers["ETag"]
    assert org.call("GET", path).json()["name"] == "Renamed"
    anything = org.api.request("PUT", path, json={**renamed, "name": "Any"},
                               headers={**org.headers, "If-Match": "*"})
    assert anything.status_code == 200 and anything.json()["name"] == "Any"


def test_racing_organization_writes_with_one_tag_let_exactly_one_through(org):
    path = f"/api/organizations/{org.id}"
    seen = org.call("GET", path).headers["ETag"]
    start = threading.Barrier(8)

    def write(n):
        start.wait()
        return org.api.request("PUT", path, json={"name": f"Writer {n}", "type": "warehouse"},
                               headers={**org.headers, "If-Match": seen})

    with ThreadPoolExecutor(max_workers=8) as pool:
        answers = list(pool.map(write, range(8)))
    assert sorted(r.status_code for r in answers) == [200] + [412] * 7
    [winner] = [r for r in answers if r.status_code == 200]
    assert org.call("GET", path).json()["name"] == winner.json()["name"]
