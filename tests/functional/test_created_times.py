"""A new record's created_at: the 201 answer carries the time every later read
of the record gives, at the microseconds the database keeps."""

import re

import pytest

from conftest import Org

# An RFC 3339 time as the service writes it; group 1 the fraction digits.
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.(\d+))?(?:Z|[+-]\d\d:\d\d)")


def read_back(org, path, record_id):
    """The record of that id in the answer of path: an object, or one of a list."""
    r = org.call("GET", path)
    assert r.status_code == 200, r.text
    body = r.json()
    if isinstance(body, dict):
        return body
    return next(record for record in body if record["id"] == record_id)


def location(org):
    made = org.create_location()
    return made, [f"/api/locations/{made['id']}", "/api/locations"]


def item(org):
    made = org.create_item(category="hardware")
    return made, [f"/api/items/{made['id']}", "/api/items"]


def placement(org):
    made = org.place(org.item(), org.location(), quantity=3)
    return made, [f"/api/operations/items/{made['item_id']}/placements",
                  f"/api/operations/locations/{made['location_id']}/placements"]


@pytest.mark.parametrize("create", [location, item, placement], ids=lambda c: c.__name__)
def test_the_created_answer_and_every_read_give_one_time(api, create):
    org = Org(api)
    made, reads = create(org)
    stamp = made["created_at"]
    shape = TIME.fullmatch(stamp)
    assert shape, stamp
    assert len(shape.group(1) or "") <= 6, stamp
    for path in reads:
        assert read_back(org, path, made["id"])["created_at"] == stamp, path
