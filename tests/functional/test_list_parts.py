"""The lists read in parts: a list longer than one part is written in chunks
as it is read, with the bytes the list read whole has, in its total order
(the id ends it, so records alike in every other key come in one order);
one within the send budget keeps its length, an empty one is null; a client
that does not read holds no database connection."""

import json

import pytest

from conftest import Org, wait_for
from test_export import PREFIX, gauges
from test_large_answers import ask, read_chunked, spread_placements

# More than one part (5,000) of each.
COUNT = 5200

# (route, the statement of its rows in the list's order: $1 the
# organization, $2 the item, $3 the location)
ROUTES = [
    ("/api/items", "SELECT id FROM items WHERE organization_id = $1"
     " ORDER BY left(name, 512), name, id"),
    ("/api/locations", "SELECT id FROM storage_locations WHERE organization_id = $1"
     " ORDER BY left(name, 512), name, id"),
    ("/api/items/search?q=twin&category=c", "SELECT id FROM items WHERE organization_id = $1"
     " AND (name ILIKE '%twin%' OR description ILIKE '%twin%') AND category = 'c'"
     " ORDER BY left(name, 512), name, id"),
    ("/api/operations/items/{item}/placements", "SELECT id FROM item_placements"
     " WHERE organization_id = $1 AND item_id = $2 ORDER BY created_at DESC, id DESC"),
    ("/api/operations/locations/{location}/placements", "SELECT id FROM item_placements"
     " WHERE organization_id = $1 AND location_id = $3 ORDER BY created_at DESC, id DESC"),
]


def bulk(org, sql, count, text="", kinds=("items", "locations", "placements")):
    """count items and locations named alike, and count placements of one
    item at one location, all of one instant (one statement), so that only
    the id orders them (of the kinds asked for); gives the item and the
    location."""
    if "items" in kinds:
        sql("INSERT INTO items (id, organization_id, name, description, category, created_at)"
            " SELECT gen_random_uuid(), $1, 'Twin ' || (n % 3), $3, 'c', now()"
            " FROM generate_series(1, $2) n", org.id, count, text)
    if "locations" in kinds:
        sql("INSERT INTO storage_locations (id, organization_id, parent_id, name, address, type,"
            " coordinates, created_at) SELECT gen_random_uuid(), $1, NULL, 'Bay ' || (n % 3),"
            " 'Dock' || $3, 'bay', '', now() FROM generate_series(1, $2) n", org.id, count, text)
    item, location = org.item("Crate"), org.location("Dock")
    if "placements" in kinds:
        spread_placements(org, sql, count, [item], [location])
    return item, location


@pytest.fixture(scope="module")
def lists(api, sql):
    org = Org(api)
    org.item_id, org.location_id = bulk(org, sql, COUNT)
    return org


@pytest.mark.parametrize("route, rows", ROUTES)
def test_a_long_list_is_chunked_in_its_total_order(lists, sql, route, rows):
    r = lists.call("GET", route.format(item=lists.item_id, location=lists.location_id))
    assert r.status_code == 200
    assert r.headers["Transfer-Encoding"] == "chunked"
    records = r.json()
    # The compact form a list read whole has (the texts are plain ASCII).
    assert r.content == json.dumps(records, separators=(",", ":")).encode()
    expected = sql(rows, lists.id, lists.item_id, lists.location_id)
    assert [record["id"] for record in records] == [row[0] for row in expected]


@pytest.mark.parametrize("route", [route for route, _ in ROUTES])
def test_short_and_empty_lists_keep_their_form(org, route):
    item, location = org.create_item("Twin", category="c")["id"], org.location("One")
    target = route.format(item=item, location=location)
    if "{" not in route:
        empty = Org(org.api)
        r = empty.call("GET", target)
    else:
        r = org.call("GET", target)
    assert r.status_code == 200 and r.content == b"null"
    assert r.headers["Content-Length"] == "4"
    placed = org.place(item, location)
    r = org.call("GET", target)
    assert r.headers["Content-Length"] == str(len(r.content))
    assert [record["id"] for record in r.json()] in ([item], [location], [placed["id"]])


@pytest.mark.parametrize("route, kind", [
    (ROUTES[0][0], "items"), (ROUTES[1][0], "locations"), (ROUTES[2][0], "items"),
    (ROUTES[3][0], "placements")])
def test_a_list_read_slowly_holds_no_database_connection(service, sql, route, kind):
    svc = service()
    org = Org(svc)
    item, location = bulk(org, sql, 30000, "x" * 100, kinds=(kind,))
    with ask(svc.port, org, route.format(item=item, location=location),
             receive_buffer=4096) as sock:
        assert wait_for(lambda: gauges(svc)[PREFIX + "http_streaming_answers"] == 1)
        assert wait_for(lambda: gauges(svc)[PREFIX + "db_pool_busy_connections"] == 0)
        assert org.item("Meanwhile")
        head, body = read_chunked(sock)
    assert len(json.loads(body)) >= 30000
