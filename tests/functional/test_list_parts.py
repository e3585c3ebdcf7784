"""The lists read in parts: a list longer than one part is written in chunks
as it is read, with the bytes the list read whole has, in its total order
(the id ends it, so records alike in every other key come in one order);
one within the send budget keeps its length, an empty one is null; a client
that does not read holds no database connection."""

import json

import pytest

from conftest import Org, wait_for
from test_export import PREFIX, gauges
from test_large_answers import ask, read_chunked

# More than one part (5,000) of each.
COUNT = 5200


@pytest.fixture(scope="module")
def lists(api, sql):
    org = Org(api)
    sql("INSERT INTO items (id, organization_id, name, description, category, created_at)"
        " SELECT gen_random_uuid(), $1, 'Twin ' || (n % 3), 'd', 'c', now()"
        " FROM generate_series(1, $2) n", org.id, COUNT)
    sql("INSERT INTO storage_locations (id, organization_id, parent_id, name, address, type,"
        " coordinates, created_at) SELECT gen_random_uuid(), $1, NULL, 'Bay ' || (n % 3),"
        " 'Dock', 'bay', '', now() FROM generate_series(1, $2) n", org.id, COUNT)
    return org


# (route, table, the list's order)
ROUTES = [
    ("/api/items", "items", "left(name, 512), name, id"),
    ("/api/locations", "storage_locations", "left(name, 512), name, id"),
]


@pytest.mark.parametrize("route, table, order", ROUTES)
def test_a_long_list_is_chunked_in_its_total_order(lists, sql, route, table, order):
    r = lists.call("GET", route)
    assert r.status_code == 200
    assert r.headers["Transfer-Encoding"] == "chunked"
    records = r.json()
    # The compact form a list read whole has (the names are plain ASCII).
    assert r.content == json.dumps(records, separators=(",", ":")).encode()
    expected = sql(f"SELECT id FROM {table} WHERE organization_id = $1 ORDER BY {order}",
                   lists.id)
    assert [record["id"] for record in records] == [row[0] for row in expected]


@pytest.mark.parametrize("route", [route for route, _, _ in ROUTES])
def test_short_and_empty_lists_keep_their_form(org, route):
    r = org.call("GET", route)
    assert r.status_code == 200 and r.content == b"null"
    assert r.headers["Content-Length"] == "4"
    org.item("One")
    org.location("One")
    r = org.call("GET", route)
    assert r.headers["Content-Length"] == str(len(r.content))
    assert [record["name"] for record in r.json()] == ["One"]


@pytest.mark.parametrize("route", [route for route, _, _ in ROUTES])
def test_a_list_read_slowly_holds_no_database_connection(service, sql, route):
    svc = service()
    org = Org(svc)
    sql("INSERT INTO items (id, organization_id, name, description, category, created_at)"
        " SELECT gen_random_uuid(), $1, 'Part ' || n, repeat('d', 400), 'c', now()"
        " FROM generate_series(1, 20000) n", org.id)
    sql("INSERT INTO storage_locations (id, organization_id, parent_id, name, address, type,"
        " coordinates, created_at) SELECT gen_random_uuid(), $1, NULL, 'Bay ' || n,"
        " repeat('a', 400), 'bay', '', now() FROM generate_series(1, 20000) n", org.id)
    with ask(svc.port, org, route, receive_buffer=4096) as sock:
        assert wait_for(lambda: gauges(svc)[PREFIX + "http_streaming_answers"] == 1)
        assert wait_for(lambda: gauges(svc)[PREFIX + "db_pool_busy_connections"] == 0)
        assert org.item("Meanwhile")
        head, body = read_chunked(sock)
    assert len(json.loads(body)) >= 20000
