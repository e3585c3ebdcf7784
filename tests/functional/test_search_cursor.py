"""Keyset paging of the combined search and the history: every paged answer
but the last carries a Link rel="next" that continues exactly after the
page's last row, with the request's filters and page size; walking the Links
gives the numbered pages' rows, and no row that existed throughout a walk is
skipped or repeated while others write; a cursor that does not read answers
the route's bad-query answer."""

import base64
import json
import threading
import urllib.parse

import pytest

from conftest import Org, follow_links, UNRECORDED
from test_search_window import ids, matches

SEARCH = "/api/operations/search"
HISTORY = "/api/operations/history"


def cursor_walk(org, path, params):
    return follow_links(org, path, params)


def numbered_walk(org, path, params):
    pages, page = [], 1
    while True:
        r = org.call("GET", path, params={**params, "page": page})
        assert r.status_code == 200, r.text
        body = r.json()
        if body["items"] is None:
            return pages
        pages.append((body, r.headers.get("Link")))
        page += 1


@pytest.fixture(scope="module")
def stock(api, sql):
    """Items and locations whose names tie, tie in their first 512
    characters, or hold characters a URL escapes, with 1,500 placements over
    them: more than the search pages directly for some filters, fewer for
    others."""
    org = Org(api)
    long = "L" * 512
    items = [org.item(name, desc, cat) for name, desc, cat in
             [("Twin", "left & right", "pair"), ("Twin", "100% wool", "pair"),
              (long + "b", "long", "solo"), (long + "a", "longer", "solo"), ("Ärmel", "é", "")]]
    locations = [org.location(name, address) for name, address in
                 [("Bay", "1 Quay"), ("Bay", "2 Quay"), (long + "z", "3 Hill + Dale"),
                  ("Attic", "4 Hill")]]
    sql(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,"
        " created_at) SELECT gen_random_uuid(), $1, ($2::uuid[])[1 + n % 5],"
        " ($3::uuid[])[1 + (n / 5) % 4], 1 + n % 90, now() FROM generate_series(1, 1500) n",
        org.id, "{" + ",".join(items) + "}", "{" + ",".join(locations) + "}")
    return org


FILTERS = [
    {},
    {"q": "twin"},                      # 600 matches: paged directly
    {"q": "l"},                         # more than 1,000: the keyset walk with filters
    {"q": "100%"},
    {"q": "left & right"},
    {"address": "hill + dale"},
    {"address": "quay", "category": "pair"},
    {"category": "solo", "address": "Hill"},
]


@pytest.mark.parametrize("size", [1, 7, 250, 1000, 1600])
@pytest.mark.parametrize("params", FILTERS, ids=lambda p: ",".join(p) or "no filter")
def test_cursor_walks_equal_the_numbered_pages(stock, sql, params, size):
    whole = [m[1:] for m in matches(sql, stock, params)]
    if size == 1 and len(whole) > 300:
        pytest.skip("one row a page over hundreds of rows adds nothing")
    walked = cursor_walk(stock, SEARCH, {**params, "page_size": size})
    numbered = numbered_walk(stock, SEARCH, {**params, "page_size": size})
    assert [ids(p) for p in walked if p["items"]] == [ids(b) for b, _ in numbered]
    assert [row for p in walked for row in ids(p)] == whole
    assert {p["total_count"] for p in walked} == {len(whole)}
    # Every numbered page but the last links to the rows after it.
    assert [link is not None for _, link in numbered] == \
        [n < len(numbered) - 1 for n in range(len(numbered))]


def test_a_numbered_page_links_to_the_rows_after_it(stock, sql):
    whole = [m[1:] for m in matches(sql, stock, {"q": "twin"})]
    r = stock.search(q="twin", page=3, page_size=50)
    link = r.headers["Link"]
    target = urllib.parse.unquote(link[1:link.index(">")])
    nxt = stock.call("GET", link[1:link.index(">")])
    assert nxt.status_code == 200
    assert ids(nxt.json()) == whole[150:200]
    assert nxt.json()["total_count"] == len(whole)
    assert "page=" not in target
    # A page past the end, and an empty answer, link nowhere.
    assert "Link" not in stock.search(q="twin", page=100, page_size=50).headers
    assert "Link" not in stock.search(q="nothing like it").headers


def encoded(value):
    return base64.urlsafe_b64encode(json.dumps(value).encode()).decode().rstrip("=")


BAD_SEARCH_CURSORS = [
    "not a cursor!", "", "=", encoded("text"), encoded([]), encoded(["a", "b"]),
    encoded(["a", "b", "not-a-uuid"]), encoded(["a", 1, "00000000-0000-0000-0000-000000000000"]),
    encoded(["a", "b", "00000000-0000-0000-0000-000000000000", "d"]), encoded([1, 2]),
    base64.urlsafe_b64encode(b'["a","b","00000000-0000-0000-0000-000000000000"]').decode() + "=",
]
BAD_HISTORY_CURSORS = [
    "not a cursor!", "", encoded([1]), encoded([1, "2"]), encoded([1.5, 2]),
    encoded([1, 2, 3]), encoded(["a", "b", "00000000-0000-0000-0000-000000000000"]),
    encoded([1, 2 ** 63]),
]


@pytest.mark.parametrize("path,cursor", [(SEARCH, c) for c in BAD_SEARCH_CURSORS]
                         + [(HISTORY, c) for c in BAD_HISTORY_CURSORS])
def test_a_malformed_cursor_answers_the_bad_query_answer(stock, path, cursor):
    bad_query = stock.call("GET", path, params={"page": "x"})
    r = stock.call("GET", path, params={"after": cursor})
    assert (r.status_code, r.json()) == (bad_query.status_code, bad_query.json()) == \
        (400, {"error": "Invalid query parameters"})


def test_a_cursor_after_the_last_row_gives_an_empty_page(stock, sql):
    whole = matches(sql, stock, {})
    last = sql("SELECT i.name, sl.name FROM item_placements ip JOIN items i ON i.id = ip.item_id"
               " JOIN storage_locations sl ON sl.id = ip.location_id WHERE ip.id = $1",
               whole[-1][0])[0]
    r = stock.call("GET", SEARCH, params={"after": encoded([last[0], last[1], whole[-1][0]])})
    assert r.status_code == 200
    assert r.json() == {"items": None, "total_count": len(whole)}
    assert "Link" not in r.headers


def test_cursor_walks_stay_exact_while_others_write(api, sql):
    """Rows present from the walk's start to its end are each seen once, in
    order, while other connections add and remove placements among them; so
    are the history's entries present at its start."""
    org = Org(api)
    items = [org.item(n) for n in ("Anchor", "Buoy", "Cleat")]
    locations = [org.location(n) for n in ("Deck", "Hold")]
    # Quantities from 1000 up name the placements present throughout; the
    # writers' stay below 100.
    sql(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,"
        " created_at) SELECT gen_random_uuid(), $1, ($2::uuid[])[1 + n % 3],"
        " ($3::uuid[])[1 + (n / 3) % 2], 1000 + n, now() FROM generate_series(1, 1200) n",
        org.id, "{" + ",".join(items) + "}", "{" + ",".join(locations) + "}")
    for n in range(30):
        org.place(items[n % 3], locations[n % 2], 1 + n)
    stable = [m[1:] for m in matches(sql, org, {}) if m[3] >= 1000]
    entries_before = {int(r[0]) for r in sql(
        "SELECT id FROM stock_movements WHERE organization_id = $1", org.id)}
    stop, wrote = threading.Event(), []

    def writer(seed):
        n = 0
        while not stop.is_set() or n < 20:
            placed = org.place(items[(seed + n) % 3], locations[n % 2], 1 + n % 90)
            if n % 2:
                org.call("DELETE", f"/api/operations/placements/{placed['id']}")
            n += 1
        wrote.append(n)

    writers = [threading.Thread(target=writer, args=(s,)) for s in range(4)]
    for w in writers:
        w.start()
    try:
        pages = cursor_walk(org, SEARCH, {"page_size": 37})
        history = cursor_walk(org, HISTORY, {"page_size": 23})
    finally:
        stop.set()
        for w in writers:
            w.join()
    assert len(wrote) == 4
    seen = [row for p in pages for row in ids(p)]
    assert [row for row in seen if row[2] >= 1000] == stable
    entries = [e["id"] for p in history for e in p["items"] or []]
    assert len(entries) == len(set(entries))
    assert entries_before <= set(entries)


@pytest.mark.parametrize("size", [1, 4, 25])
def test_history_cursor_walks_equal_the_numbered_pages(api, size):
    org = Org(api)
    item, shelf, bin_ = org.item(), org.location("Shelf"), org.location("Bin")
    placements = [org.place(item, shelf, n + 1)["id"] for n in range(12)]
    for p in placements[:6]:
        org.move(p, bin_)
    for p in placements[3:9]:
        org.recount(p, 50)
    for params in ({"page_size": size}, {"page_size": size, "location_id": bin_},
                   {"page_size": size, "placement_id": placements[4]}):
        walked = cursor_walk(org, HISTORY, params)
        numbered = numbered_walk(org, HISTORY, params)
        assert [p for p in walked if p["items"]] == [b for b, _ in numbered], params
        everything = org.history(page_size=1000, **{k: v for k, v in params.items()
                                                    if k != "page_size"})
        assert [e for p in walked for e in p["items"] or []] == everything["items"]
        assert {p["total_count"] for p in walked} == {everything["total_count"]}
