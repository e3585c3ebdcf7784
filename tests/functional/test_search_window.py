"""The page window of the combined search on either side of the number of
matches the service pages directly (1,000): the same order, counts and
pages whether the matches fit that bound or not, whichever side (items or
locations) the filters narrow more."""

import pytest

from conftest import Org, UNRECORDED

BOUND = 1000


@pytest.fixture(scope="module")
def stock(api, sql):
    """Three items (two named alike) at three locations (two named alike),
    with 2,400 placements spread over the nine pairs, so that every filter
    below matches more than the bound."""
    org = Org(api)

    items = [org.item(name, desc, cat)
             for name, desc, cat in [("Twin", "left", "pair"), ("Twin", "right", "pair"),
                                     ("Solo", "alone", "single")]]
    locations = [org.location(name, address, "bay")
                 for name, address in [("Bay", "1 Quay Street"), ("Bay", "2 Quay Street"),
                                       ("Attic", "9 Hill Road")]]
    sql(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,"
        " created_at) SELECT gen_random_uuid(), $1, ($2::uuid[])[1 + n % 3],"
        " ($3::uuid[])[1 + (n / 3) % 3], 1 + n % 50, now() FROM generate_series(1, 2400) n",
        org.id, "{" + ",".join(items) + "}", "{" + ",".join(locations) + "}")
    return org


def ids(body):
    return [(row["item"]["id"], row["location"]["id"], row["quantity"])
            for row in body["items"] or []]


def matches(sql, org, params):
    """Every match in the service's order (item name, location name, then
    placement id) as (placement, item, location, quantity)."""
    rows = sql(
        "SELECT i.id, i.name, i.description, i.category, sl.id, sl.name, sl.address, ip.id,"
        " ip.quantity FROM item_placements ip JOIN items i ON i.id = ip.item_id"
        " JOIN storage_locations sl ON sl.id = ip.location_id"
        " WHERE i.organization_id = $1 AND sl.organization_id = $1", org.id)
    q, category, address = (params.get(k, "") for k in ("q", "category", "address"))
    keep = [r for r in rows
            if (not q or q.lower() in r[1].lower() or q.lower() in r[2].lower())
            and (not category or category == r[3])
            and (not address or address.lower() in r[6].lower())]
    keep.sort(key=lambda r: (r[1], r[5], r[7]))
    return [(r[7], r[0], r[4], int(r[8])) for r in keep]


FILTERS = [
    {},
    {"q": "twin"},                      # two items, three locations: read from the items
    {"address": "quay"},                # three items, two locations: read from the locations
    {"q": "TWIN", "address": "Quay"},
    {"category": "pair"},
]


@pytest.mark.parametrize("count", [BOUND - 1, BOUND, BOUND + 1, BOUND + 2])
@pytest.mark.parametrize("params", FILTERS, ids=lambda p: ",".join(p) or "no filter")
def test_pages_walk_every_match_in_order(stock, sql, params, count):
    org = stock
    everything = matches(sql, org, params)
    assert len(everything) > count
    # Set aside the matches past `count`, spread over the order, and put
    # them back afterwards.
    excess = len(everything) - count
    aside = [everything[k * len(everything) // excess] for k in range(excess)]
    removed = sql(UNRECORDED + "DELETE FROM item_placements WHERE id = ANY($1::uuid[]) RETURNING id,"
                  " organization_id, item_id, location_id, quantity, created_at",
                  "{" + ",".join(m[0] for m in aside) + "}")
    try:
        whole = [m[1:] for m in matches(sql, org, params)]
        assert len(whole) == count
        for size in (1000, 333, 1001):
            seen, page = [], 1
            while True:
                r = org.call("GET", "/api/operations/search",
                             params={**params, "page": page, "page_size": size})
                assert r.status_code == 200, r.text
                body = r.json()
                assert body["total_count"] == count, (size, page)
                if body["items"] is None:
                    break
                assert len(body["items"]) <= size
                seen += ids(body)
                page += 1
            assert seen == whole, size
        # Single rows at the edges of the bound.
        for position in (1, BOUND - 1, BOUND, BOUND + 1, BOUND + 2):
            body = org.call("GET", "/api/operations/search",
                            params={**params, "page": position, "page_size": 1}).json()
            assert body["total_count"] == count
            assert ids(body) == whole[position - 1:position], position
    finally:
        values = ",".join(f"('{r[0]}', '{r[1]}', '{r[2]}', '{r[3]}', {r[4]}, '{r[5]}')"
                          for r in removed)
        sql(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,"
            " created_at) VALUES " + values)
