"""The stock ledger and GET /api/operations/history: every stock change leaves
exactly one entry written together with the change, the entries of one
placement chain even under concurrent changes, and the history route filters,
pages and keeps organizations apart."""
import os
import subprocess
import uuid
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime

import pytest

from conftest import Org, wait_for

HISTORY = "/api/operations/history"
MEMBERS = ["id", "kind", "placement_id", "item_id", "from_location_id", "to_location_id",
           "quantity_before", "quantity_after", "user_id", "user_email", "created_at", "api_key_id"]


@pytest.fixture
def stock(api):
    return Org(api)


def entry(stock, kind, placement, item, source, destination, before, after):
    """The entry a change by stock's user should leave, without id and time."""
    return {"kind": kind, "placement_id": placement, "item_id": item,
            "from_location_id": source, "to_location_id": destination,
            "quantity_before": before, "quantity_after": after,
            "user_id": stock.user_id, "user_email": stock.email, "api_key_id": None}


def without_id_and_time(e):
    return {k: v for k, v in e.items() if k not in ("id", "created_at")}


def test_each_kind_of_change_leaves_exactly_one_entry(stock):
    item, shelf, bin_ = stock.item(), stock.location("Shelf"), stock.location("Bin")
    placement = stock.place(item, shelf, 5)["id"]
    steps = [
        (lambda: None, entry(stock, "placed", placement, item, None, shelf, None, 5)),
        (lambda: stock.move(placement, bin_),
         entry(stock, "moved", placement, item, shelf, bin_, 5, 5)),
        (lambda: stock.recount(placement, 7),
         entry(stock, "recounted", placement, item, bin_, bin_, 5, 7)),
        (lambda: stock.call("DELETE", f"/api/operations/placements/{placement}"),
         entry(stock, "removed", placement, item, bin_, None, 7, None)),
    ]
    for count, (change, expected) in enumerate(steps, 1):
        answer = change()
        if answer is not None:
            assert answer.status_code in (200, 204), answer.text
        entries = stock.entries()
        assert len(entries) == count
        newest = entries[-1]
        assert list(newest) == MEMBERS
        assert without_id_and_time(newest) == expected
        assert isinstance(newest["id"], int)
        assert datetime.fromisoformat(newest["created_at"].replace("Z", "+00:00"))


def test_existing_answers_are_unchanged_by_the_ledger(stock):
    item, shelf, bin_ = stock.item(), stock.location(), stock.location("Bin")
    r = stock.call("POST", "/api/operations/place-item",
                   json={"item_id": item, "location_id": shelf, "quantity": 3})
    assert r.status_code == 201
    assert list(r.json()) == ["id", "organization_id", "item_id", "location_id", "quantity",
                              "created_at"]
    placement = r.json()["id"]
    assert stock.move(placement, bin_).json() == {"message": "Item moved successfully"}
    assert stock.recount(placement, 4).json() == {"message": "Quantity updated successfully"}
    r = stock.call("DELETE", f"/api/operations/placements/{placement}")
    assert (r.status_code, r.content) == (204, b"")


def test_concurrent_moves_and_recounts_of_one_placement_chain(stock):
    item = stock.item()
    locations = [stock.location(f"L{i}") for i in range(4)]
    placement = stock.place(item, locations[0], 1)["id"]
    changes = []
    for i in range(40):
        if i % 2:
            changes.append(lambda i=i: stock.move(placement, locations[i % 4]))
        else:
            changes.append(lambda i=i: stock.recount(placement, i + 2))
    with ThreadPoolExecutor(max_workers=12) as pool:
        answers = list(pool.map(lambda change: change(), changes))
    assert all(a.status_code == 200 for a in answers), [a.text for a in answers]

    entries = stock.entries(placement_id=placement)
    assert len(entries) == 1 + len(changes)
    assert entries[0]["kind"] == "placed"
    for previous, current in zip(entries, entries[1:]):
        assert current["from_location_id"] == previous["to_location_id"], current
        assert current["quantity_before"] == previous["quantity_after"], current
    (now,) = stock.call("GET", f"/api/operations/items/{item}/placements").json()
    assert (now["location_id"], now["quantity"]) == (entries[-1]["to_location_id"],
                                                       entries[-1]["quantity_after"])


@pytest.fixture
def two_organizations(api):
    mine, theirs = Org(api), Org(api)
    world = {"item": mine.item(), "location": mine.location(),
             "their_item": theirs.item(), "their_location": theirs.location()}
    world["placement"] = mine.place(world["item"], world["location"], 5)["id"]
    world["their_placement"] = theirs.place(world["their_item"], world["their_location"], 2)["id"]
    return mine, theirs, world


FAILED_CHANGES = [
    ("move to another organization's location", "POST", "/api/operations/move-item/{placement}",
     {"new_location_id": "{their_location}"}, 404),
    ("move to a location that exists nowhere", "POST", "/api/operations/move-item/{placement}",
     {"new_location_id": "{nowhere}"}, 404),
    ("move of another organization's placement", "POST",
     "/api/operations/move-item/{their_placement}", {"new_location_id": "{location}"}, 404),
    ("re-count to zero", "PUT", "/api/operations/placements/{placement}/quantity",
     {"quantity": 0}, 400),
    ("re-count of another organization's placement", "PUT",
     "/api/operations/placements/{their_placement}/quantity", {"quantity": 9}, 404),
    ("place another organization's item", "POST", "/api/operations/place-item",
     {"item_id": "{their_item}", "location_id": "{location}", "quantity": 1}, 500),
    ("place at another organization's location", "POST", "/api/operations/place-item",
     {"item_id": "{item}", "location_id": "{their_location}", "quantity": 1}, 500),
    ("delete another organization's placement", "DELETE",
     "/api/operations/placements/{their_placement}", None, 404),
    ("delete another organization's item", "DELETE", "/api/items/{their_item}", None, 404),
    ("delete another organization's location", "DELETE", "/api/locations/{their_location}",
     None, 404),
]


@pytest.mark.parametrize("name,method,path,body,status", FAILED_CHANGES,
                         ids=[c[0] for c in FAILED_CHANGES])
def test_a_failed_change_leaves_no_entry(two_organizations, name, method, path, body, status):
    mine, theirs, world = two_organizations
    values = dict(world, nowhere=str(uuid.uuid4()))
    fill = lambda text: text.format(**values)  # noqa: E731
    before = (mine.entries(), theirs.entries())
    r = mine.call(method, fill(path),
                  json={k: fill(v) if isinstance(v, str) else v for k, v in body.items()}
                  if body is not None else None)
    assert r.status_code == status, r.text
    assert (mine.entries(), theirs.entries()) == before


def test_a_change_whose_entry_cannot_be_written_does_not_happen(stock, sql):
    item, shelf, bin_ = stock.item(), stock.location(), stock.location("Bin")
    placement = stock.place(item, shelf, 5)["id"]
    # A rule refusing this organization's entries makes the ledger insert fail.
    constraint = f"refuse_{uuid.uuid4().hex[:8]}"
    sql(f"ALTER TABLE stock_movements ADD CONSTRAINT {constraint} "
        f"CHECK (organization_id <> '{stock.id}') NOT VALID")
    try:
        assert stock.move(placement, bin_).status_code == 404
        assert stock.recount(placement, 9).status_code == 404
        r = stock.call("DELETE", f"/api/operations/placements/{placement}")
        assert r.status_code == 404
        r = stock.call("POST", "/api/operations/place-item",
                       json={"item_id": item, "location_id": shelf, "quantity": 1})
        assert r.status_code == 500
        assert stock.call("DELETE", f"/api/items/{item}").status_code == 404
        assert stock.call("DELETE", f"/api/locations/{shelf}").status_code == 404
    finally:
        sql(f"ALTER TABLE stock_movements DROP CONSTRAINT {constraint}")
    (now,) = stock.call("GET", f"/api/operations/items/{item}/placements").json()
    assert (now["id"], now["location_id"], now["quantity"]) == (placement, shelf, 5)
    assert [e["kind"] for e in stock.entries()] == ["placed"]


@pytest.mark.parametrize("deleted", ["item", "location"])
def test_deleting_an_item_or_a_location_records_its_placements_as_removed(stock, deleted):
    bolt, nut = stock.item("Bolt"), stock.item("Nut")
    shelf, bin_ = stock.location("Shelf"), stock.location("Bin")
    if deleted == "item":
        gone = [stock.place(bolt, shelf, 3)["id"], stock.place(bolt, bin_, 4)["id"]]
        kept = stock.place(nut, shelf, 9)["id"]
        path, expected = f"/api/items/{bolt}", [(gone[0], bolt, shelf, 3), (gone[1], bolt, bin_, 4)]
    else:
        gone = [stock.place(bolt, shelf, 3)["id"], stock.place(nut, shelf, 4)["id"]]
        kept = stock.place(bolt, bin_, 9)["id"]
        path, expected = (f"/api/locations/{shelf}",
                          [(gone[0], bolt, shelf, 3), (gone[1], nut, shelf, 4)])
    assert stock.call("DELETE", path).status_code == 204

    removed = [e for e in stock.entries() if e["kind"] == "removed"]
    by_placement = lambda e: e["placement_id"]  # noqa: E731
    assert sorted(map(without_id_and_time, removed), key=by_placement) == sorted(
        (entry(stock, "removed", p, i, loc, None, q, None) for p, i, loc, q in expected),
        key=by_placement)
    assert stock.entries(placement_id=kept)[-1]["kind"] == "placed"
    # The placements are gone and their history stays.
    target = bolt if deleted == "location" else nut
    left = stock.call("GET", f"/api/operations/items/{target}/placements").json()
    assert [p["id"] for p in left] == [kept]
    assert len(stock.entries(placement_id=gone[0])) == 2


@pytest.mark.parametrize("deleted", ["item", "location"])
def test_a_placement_added_while_its_item_or_location_is_deleted_is_not_lost(
        stock, pg, sql, deleted):
    """A placement committed after the delete's statement began is invisible to
    it; the delete must then fail rather than remove it without a ledger row."""
    item, shelf = stock.item(), stock.location()
    placed = stock.place(item, shelf, 3)["id"]
    app = f"ledger-race-{uuid.uuid4().hex[:8]}"
    late = str(uuid.uuid4())
    inserter = subprocess.Popen(pg.psql_args(), stdin=subprocess.PIPE, text=True,
                                stdout=subprocess.DEVNULL, env=dict(os.environ, PGAPPNAME=app))
    try:
        # The insert, with its ledger entry, holds its lock on the item and
        # the location until COMMIT.
        inserter.stdin.write(
            "BEGIN;\nINSERT INTO item_placements (id, organization_id, item_id, location_id, "
            f"quantity, created_at) VALUES ('{late}', '{stock.id}', '{item}', '{shelf}', 1, "
            "now());\nINSERT INTO stock_movements (organization_id, placement_id, item_id, kind, "
            "to_location_id, quantity_after, user_id, user_email) VALUES "
            f"('{stock.id}', '{late}', '{item}', 'placed', '{shelf}', 1, '{stock.user_id}', "
            f"'{stock.email}');\n")
        inserter.stdin.flush()
        state = f"SELECT state FROM pg_stat_activity WHERE application_name = '{app}'"
        assert wait_for(lambda: sql(state) == [("idle in transaction",)])
        path = f"/api/items/{item}" if deleted == "item" else f"/api/locations/{shelf}"
        with ThreadPoolExecutor(max_workers=1) as pool:
            answer = pool.submit(stock.call, "DELETE", path)
            waiting = ("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                       "AND query LIKE '%DELETE FROM %' AND query LIKE '%removed%'")
            assert wait_for(lambda: sql(waiting) != [("0",)])
            inserter.stdin.write("COMMIT;\n")
            inserter.stdin.close()
            assert inserter.wait(timeout=10) == 0
            assert answer.result().status_code == 404
    finally:
        if inserter.poll() is None:
            inserter.kill()
    # Nothing was removed, so nothing is recorded as removed.
    left = stock.call("GET", f"/api/operations/items/{item}/placements").json()
    assert sorted(p["id"] for p in left) == sorted([placed, late])
    assert [e["kind"] for e in stock.entries()] == ["placed", "placed"]


def test_deleting_a_location_leaves_its_children_and_their_stock(stock):
    item, parent = stock.item(), stock.location("Hall")
    r = stock.call("POST", "/api/locations",
                   json={"name": "Rack", "address": "Dock 1", "type": "rack",
                         "parent_id": parent})
    child = r.json()["id"]
    on_child = stock.place(item, child, 2)["id"]
    assert stock.call("DELETE", f"/api/locations/{parent}").status_code == 204
    assert [e["kind"] for e in stock.entries(placement_id=on_child)] == ["placed"]


@pytest.fixture
def moves(stock):
    """Two items, three locations, five entries in a known order."""
    bolt, nut = stock.item("Bolt"), stock.item("Nut")
    a, b, c = stock.location("A"), stock.location("B"), stock.location("C")
    p = stock.place(bolt, a, 1)["id"]          # 1 placed      bolt  -> a
    q = stock.place(nut, b, 2)["id"]           # 2 placed      nut   -> b
    assert stock.move(p, b).status_code == 200      # 3 moved bolt a -> b
    assert stock.recount(q, 5).status_code == 200   # 4 recounted nut b
    assert stock.move(q, c).status_code == 200      # 5 moved nut b -> c
    entries = stock.entries()
    assert len(entries) == 5
    return {"bolt": bolt, "nut": nut, "a": a, "b": b, "c": c, "p": p, "q": q,
            "entries": entries}


def test_history_filters(stock, moves):
    m, e = moves, moves["entries"]
    ids = lambda **params: [x["id"] for x in stock.entries(**params)]  # noqa: E731
    every = [x["id"] for x in e]
    cases = [
        ({}, every),
        ({"item_id": m["bolt"]}, [every[0], every[2]]),
        ({"placement_id": m["q"]}, [every[1], every[3], every[4]]),
        ({"location_id": m["a"]}, [every[0], every[2]]),
        ({"location_id": m["b"]}, every[1:]),
        ({"location_id": m["c"]}, [every[4]]),
        ({"item_id": m["nut"], "location_id": m["c"]}, [every[4]]),
        ({"item_id": m["bolt"], "placement_id": m["q"]}, []),
        ({"since": e[2]["created_at"]}, every[2:]),
        ({"until": e[2]["created_at"]}, every[:3]),
        ({"since": e[1]["created_at"], "until": e[3]["created_at"]}, every[1:4]),
        ({"since": e[1]["created_at"], "until": e[3]["created_at"], "item_id": m["nut"]},
         [every[1], every[3]]),
        ({"item_id": str(uuid.uuid4())}, []),
        # An empty value leaves its filter out, as in the combined search.
        ({"item_id": "", "since": ""}, every),
    ]
    for params, expected in cases:
        assert ids(**params) == expected, params


def test_history_times_in_other_offsets_mean_the_same_instant(stock, moves):
    e = moves["entries"]
    at = datetime.fromisoformat(e[2]["created_at"].replace("Z", "+00:00"))
    from datetime import timedelta, timezone
    shifted = at.astimezone(timezone(timedelta(hours=5, minutes=30))).isoformat()
    assert [x["id"] for x in stock.entries(since=shifted)] == [x["id"] for x in e[2:]]


def in_offset(at, hours, minutes=0, seconds=0, micros=0):
    """The instant at (plus micros) written with the given offset east of UTC."""
    from datetime import timedelta, timezone
    sign = -1 if hours < 0 else 1
    offset = timedelta(hours=hours, minutes=sign * minutes, seconds=sign * seconds)
    return (at + timedelta(microseconds=micros)).astimezone(timezone(offset)).isoformat()


# Every offset RFC 3339 allows, with seconds as the parser also takes them,
# beyond the ±15:59:59 the database takes: (hours, minutes, seconds).
OFFSETS = [(0, 0, 0), (15, 59, 59), (-15, 59, 59), (16, 0, 0), (-16, 0, 0), (23, 59, 0),
           (-23, 59, 0), (5, 30, 15), (-23, 59, 59)]


def test_history_times_with_any_offset_keep_their_instant(stock, moves):
    e = moves["entries"]
    ids = lambda **params: [x["id"] for x in stock.entries(**params)]  # noqa: E731
    at = datetime.fromisoformat(e[2]["created_at"].replace("Z", "+00:00"))
    for offset in OFFSETS:
        assert ids(since=in_offset(at, *offset)) == ids()[2:], offset
        assert ids(since=in_offset(at, *offset, micros=1)) == ids()[3:], offset
        assert ids(until=in_offset(at, *offset, micros=-1)) == ids()[:2], offset


# The far ends of what the filters read: year 0 (1 BC) and year 9999 with the
# widest offsets, whose instants lie in years -1 and 10000.
FAR_TIMES = [f"{year}-{day}T{time}{offset}"
             for year, day, time in [("0000", "01-01", "00:00:00"), ("0000", "12-31", "23:59:60"),
                                     ("0001", "01-01", "00:00:00"),
                                     ("9999", "12-31", "23:59:59.999999999")]
             for offset in ["Z", "+23:59", "-23:59", "+15:59:59", "-16:00", "+05:30:15"]]


def test_history_times_at_the_far_ends_of_the_calendar_are_answered(stock, moves):
    every = [x["id"] for x in moves["entries"]]
    for text in FAR_TIMES:
        late = text.startswith("9999")
        assert [x["id"] for x in stock.entries(since=text)] == ([] if late else every), text
        assert [x["id"] for x in stock.entries(until=text)] == (every if late else []), text


def cursor(micros, entry_id=1):
    import base64
    import json
    text = json.dumps([micros, entry_id]).encode()
    return base64.urlsafe_b64encode(text).decode().rstrip("=")


def test_a_cursor_time_the_database_cannot_hold_is_a_bad_query(stock, moves):
    newest = max(x["id"] for x in moves["entries"])
    # The first and last instants a cursor may name are read as any other.
    assert stock.history(after=cursor(-210866803200000000, newest)) == {
        "items": None, "total_count": 5}
    assert len(stock.history(after=cursor(1 << 62, newest + 1))["items"]) == 5
    for micros in (-210866803200000001, -(1 << 63), (1 << 62) + 1, (1 << 63) - 1):
        r = stock.call("GET", HISTORY, params={"after": cursor(micros)})
        assert (r.status_code, r.json()) == (400, {"error": "Invalid query parameters"}), micros


def test_history_is_newest_first_and_paged_like_the_search(stock, moves):
    newest_first = [x["id"] for x in reversed(moves["entries"])]
    pages = [stock.history(page=n, page_size=2) for n in (1, 2, 3)]
    assert [[x["id"] for x in page["items"]] for page in pages] == [
        newest_first[:2], newest_first[2:4], newest_first[4:]]
    assert all(page["total_count"] == 5 for page in pages)
    assert stock.history(page=4, page_size=2) == {"items": None, "total_count": 5}
    # Below 1 reads as the first page and the default size, as the search does.
    assert stock.history(page=0, page_size=2) == pages[0]
    assert stock.history(page=-3, page_size=0) == stock.history()
    assert [x["id"] for x in stock.history()["items"]] == newest_first
    assert stock.history(page=9223372036854775807, page_size=1000) == {
        "items": None, "total_count": 5}
    assert [x["id"] for x in stock.history(page_size=1000)["items"]] == newest_first


def test_an_organization_without_history_gets_a_null_page(stock):
    assert stock.history() == {"items": None, "total_count": 0}


def test_history_keeps_organizations_apart(api, moves, stock):
    other = Org(api)
    other_item = other.item()
    other.place(other_item, other.location(), 1)
    m = moves
    for params in ({}, {"item_id": m["bolt"]}, {"location_id": m["b"]},
                   {"placement_id": m["p"]}):
        got = other.history(**params)
        assert all(x["item_id"] == other_item for x in got["items"] or []), params
    # Another organization's ids behave like ids that exist nowhere.
    for params in ({"item_id": m["bolt"]}, {"location_id": m["b"]}, {"placement_id": m["p"]}):
        assert other.history(**params) == {"items": None, "total_count": 0}
    assert stock.history(item_id=other_item) == {"items": None, "total_count": 0}
    assert stock.history()["total_count"] == 5


BAD_QUERIES = [
    {"item_id": "not-a-uuid"},
    {"location_id": "12345"},
    {"placement_id": "00000000-0000-0000-0000-00000000000g"},
    {"since": "yesterday"},
    {"since": "2026-12-24"},
    {"since": "2026-12-24T10:00:00"},          # no offset
    {"until": "2026-12-24 10:00:00Z"},         # not RFC 3339's "T"
    {"until": "2026-13-01T00:00:00Z"},
    {"until": "26-12-24T10:00:00Z"},
    {"since": "2026-12-24T10:00:00+24:00"},   # beyond any offset
    {"since": "2026-12-24T10:00:00+05:60"},
    {"since": "-001-12-24T10:00:00Z"},
    {"until": "10000-12-24T10:00:00Z"},
    {"since": "2026-12-24T10:00:00Z", "until": "2026-12-24T09:59:59Z"},
    {"page": "two"},
    {"page_size": "1.5"},
    {"page_size": "1001"},                     # a page is at most 1,000 entries
    {"page_size": "9223372036854775807"},
]


@pytest.mark.parametrize("params", BAD_QUERIES, ids=[str(p) for p in BAD_QUERIES])
def test_bad_filter_values_answer_400(stock, params):
    r = stock.call("GET", HISTORY, params=params)
    assert (r.status_code, r.json()) == (400, {"error": "Invalid query parameters"})


def test_history_needs_a_token(api):
    r = api.get(HISTORY)
    assert r.status_code == 401


def test_the_ledger_is_append_only_and_goes_with_its_organization(stock, sql):
    placement = stock.place(stock.item(), stock.location(), 1)["id"]
    for statement in (f"UPDATE stock_movements SET quantity_after = 2 "
                      f"WHERE placement_id = '{placement}'",
                      f"DELETE FROM stock_movements WHERE placement_id = '{placement}'"):
        with pytest.raises(subprocess.CalledProcessError):
            sql(statement)
    assert sql("SELECT count(*) FROM stock_movements WHERE organization_id = $1",
               stock.id) == [("1",)]
    sql("DELETE FROM organizations WHERE id = $1", stock.id)
    assert sql("SELECT count(*) FROM stock_movements WHERE organization_id = $1",
               stock.id) == [("0",)]
