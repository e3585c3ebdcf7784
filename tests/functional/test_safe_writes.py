"""Writes that are safe to race and to retry: compare-and-set quantities on
moves and re-counts. Every test makes its own organization."""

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
