"""The combined search without filters pages from the placement counts the
database keeps per item: its pages, numbered or walked by cursor, and
total_count stay exact after changes of every kind, made from many
connections at once, with placements spread thin or crowded into a few
spots, after items, locations and organizations are deleted, and after an
upgrade of a database that already held placements."""

import random
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import Org, run_sql, UNRECORDED
from test_migrate import MIGRATIONS, apply_like_the_old_script, fresh_db, migrate_env, run_migrate  # noqa: F401
from test_search_window import ids, matches
from test_search_cursor import cursor_walk

# Names equal in their first 512 characters order by the rest.
LONG = "L" * 512


def walk(org, size):
    """Every page of the unfiltered search of `size` rows, in order, each
    with its total_count; the answer past the last page ends the walk."""
    seen, totals, page = [], set(), 1
    while True:
        r = org.call("GET", "/api/operations/search", params={"page": page, "page_size": size})
        assert r.status_code == 200, r.text
        body = r.json()
        totals.add(body["total_count"])
        if body["items"] is None:
            return seen, totals
        assert 0 < len(body["items"]) <= size
        seen += ids(body)
        page += 1


def assert_exact(org, run, sizes=(7, 64, 1000)):
    """Pages of several sizes, numbered or followed by their Link, walk every
    match once, in the search's order, each page with the exact count; the
    kept counts equal the placements. run runs SQL on the organization's
    database."""
    whole = [m[1:] for m in matches(run, org, {})]
    for size in sizes:
        seen, totals = walk(org, size)
        assert totals == {len(whole)}, size
        assert seen == whole, size
        pages = cursor_walk(org, "/api/operations/search", {"page_size": size})
        assert {p["total_count"] for p in pages} <= {len(whole)}, size
        assert [row for p in pages for row in ids(p)] == whole, size
    # A page past the end still carries the count.
    body = org.call("GET", "/api/operations/search",
                    params={"page": len(whole) + 2, "page_size": 1}).json()
    assert body == {"items": None, "total_count": len(whole)}
    kept = run("SELECT item_id, sum(placements) FROM placement_counts WHERE organization_id = $1"
               " GROUP BY item_id HAVING sum(placements) <> 0 ORDER BY 1", org.id)
    stored = run("SELECT item_id, count(*) FROM item_placements WHERE organization_id = $1"
                 " GROUP BY item_id ORDER BY 1", org.id)
    assert kept == stored


def stock_org(api, sql):
    """Items and locations with names that tie, or tie in their first 512
    characters, and 300 placements spread over them by one statement."""
    org = Org(api)
    items = [org.item(name) for name in ("Twin", "Twin", "Solo", LONG + "b", LONG + "a", "Apex")]
    locations = [org.location(name, address) for name, address in
                 [("Bay", "1 Quay"), ("Bay", "2 Quay"), (LONG + "z", "3 Hill"),
                  (LONG + "y", "4 Hill"), ("Attic", "5 Hill")]]
    sql(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,"
        " created_at) SELECT gen_random_uuid(), $1, ($2::uuid[])[1 + n % 6],"
        " ($3::uuid[])[1 + (n / 6) % 5], 1 + n % 9, now() FROM generate_series(1, 300) n",
        org.id, "{" + ",".join(items) + "}", "{" + ",".join(locations) + "}")
    return org, items, locations


def test_pages_stay_exact_while_many_connections_change_the_placements(api, sql):
    org, items, locations = stock_org(api, sql)
    assert_exact(org, sql)
    placements = [r[0] for r in sql("SELECT id FROM item_placements WHERE organization_id = $1",
                                    org.id)]
    lock = threading.Lock()

    def client(seed):
        rnd = random.Random(seed)
        for _ in range(40):
            action = rnd.choice(["place", "place", "remove", "recount", "move", "bulk"])
            with lock:
                target = rnd.choice(placements) if placements else None
            if action == "place":
                placed = org.place(rnd.choice(items), rnd.choice(locations), rnd.randint(1, 5))
                with lock:
                    placements.append(placed["id"])
            elif action == "remove" and target:
                org.call("DELETE", f"/api/operations/placements/{target}")
            elif action == "recount" and target:
                org.recount(target, rnd.randint(1, 99))
            elif action == "move" and target:
                org.move(target, rnd.choice(locations))
            elif action == "bulk":
                # One statement over several items, from its own connection:
                # the counts of every item it touches change together.
                sql(UNRECORDED + "WITH gone AS (DELETE FROM item_placements WHERE id IN (SELECT id FROM"
                    " item_placements WHERE organization_id = $1 ORDER BY random() LIMIT 3)"
                    " RETURNING item_id, location_id) INSERT INTO item_placements (id,"
                    " organization_id, item_id, location_id, quantity, created_at) SELECT"
                    " gen_random_uuid(), $1, item_id, location_id, 1, now() FROM gone,"
                    " generate_series(1, 2)", org.id)

    done = threading.Event()

    def searcher(seed):
        """Pages read while the changes run: each is cut from one snapshot, so
        its length always agrees with the count it carries."""
        rnd, answered = random.Random(seed), 0
        while not done.is_set() or answered == 0:
            page, size = rnd.randint(1, 60), rnd.choice([1, 7, 50])
            r = org.call("GET", "/api/operations/search", params={"page": page, "page_size": size})
            assert r.status_code == 200, r.text
            body = r.json()
            expected = max(0, min(size, body["total_count"] - (page - 1) * size))
            assert len(body["items"] or []) == expected, (page, size, body["total_count"])
            answered += 1

    with ThreadPoolExecutor(10) as pool:
        searches = [pool.submit(searcher, seed) for seed in (100, 101)]
        list(pool.map(client, range(8)))
        done.set()
        for search in searches:
            search.result()
    assert_exact(org, sql)
    # The changes came from many server processes, so some item's count is
    # a sum over several stripes.
    assert int(sql("SELECT max(n) FROM (SELECT count(*) AS n FROM placement_counts"
                   " WHERE organization_id = $1 GROUP BY item_id) s", org.id)[0][0]) > 1

    # A placement given to another item (no request does this) changes both
    # items' counts.
    sql(UNRECORDED + "UPDATE item_placements SET item_id = $2 WHERE id IN (SELECT id FROM item_placements"
        " WHERE organization_id = $1 AND item_id = $3 LIMIT 5)", org.id, items[5], items[0])
    assert_exact(org, sql)

    # Deleting an item or a location takes its placements with it.
    assert org.call("DELETE", f"/api/items/{items[1]}").status_code == 204
    assert org.call("DELETE", f"/api/locations/{locations[0]}").status_code == 204
    assert_exact(org, sql)
    assert sql("SELECT count(*) FROM placement_counts WHERE item_id = $1", items[1]) == [("0",)]

    # So does deleting the organization, counts included.
    sql("DELETE FROM organizations WHERE id = $1", org.id)
    for table in ("placement_counts", "stock_movement_counts"):
        assert sql(f"SELECT count(*) FROM {table} WHERE organization_id = $1",
                   org.id) == [("0",)]


# Spots (item name, location name, placements) holding many placements each.
# Alike names make one spot of several pairs, read merged by id. An item of
# more than 10,000 placements is read location by location rather than
# sorted whole.
CROWDED = {
    "one item at one location": [("Solo", "Bin", 3000)],
    "one item past the few-per-item bound": [("Solo", "Bin", 6000), ("Solo", "Attic", 4500)],
    "alike names": [("Twin", "Bay", 900), ("Twin", "Bay", 700), ("Twin", "Attic", 400),
                    ("Apex", "Bay", 600)],
}


@pytest.mark.parametrize("shape", CROWDED.values(), ids=CROWDED.keys())
def test_pages_deep_inside_crowded_spots_are_exact(api, sql, shape):
    """Every page of a spot of thousands of placements, wherever it starts
    within it, while many connections add to and take from that spot."""
    org = Org(api)
    items, locations, pairs = {}, {}, []
    for n, (item, location, count) in enumerate(shape):
        # The second pair of alike names gets its own item and location.
        key = (item, location)
        i = items.setdefault((item, key in pairs), org.item(item))
        loc = locations.setdefault((location, key in pairs), org.location(location))
        pairs.append(key)
        sql(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,"
            " created_at) SELECT gen_random_uuid(), $1, $2, $3, 1 + (n * 7 + $4) % 97, now()"
            " FROM generate_series(1, $5) n", org.id, i, loc, n, count)
    item, location = next(iter(items.values())), next(iter(locations.values()))

    def client(seed):
        rnd = random.Random(seed)
        for _ in range(15):
            placed = org.place(item, location, rnd.randint(1, 99))
            if rnd.random() < 0.3:
                org.call("DELETE", f"/api/operations/placements/{placed['id']}")

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(client, range(8)))
    assert_exact(org, sql, sizes=(64, 1000))

    # Single rows on both sides of changes of spot, and pages of several
    # sizes starting anywhere.
    whole = matches(sql, org, {})
    where = [(m[1], m[2]) for m in whole]
    edges = [n for n in range(1, len(whole)) if where[n - 1] != where[n]]
    assert len(edges) >= len(shape) - 1
    rnd = random.Random(7)
    windows = [(1, n) for e in edges for n in (e, e + 1)]
    windows += [(size, rnd.randint(1, -(-len(whole) // size)))
                for size in (7, 50) for _ in range(10)]
    for size, page in windows:
        body = org.call("GET", "/api/operations/search",
                        params={"page": page, "page_size": size}).json()
        assert body["total_count"] == len(whole)
        assert ids(body) == [m[1:] for m in whole[(page - 1) * size:page * size]], (size, page)


def test_an_organization_without_placements_has_no_matches(api):
    org = Org(api)
    org.item("Bolt")
    org.location("Shelf")
    for page in (1, 2):
        body = org.call("GET", "/api/operations/search", params={"page": page}).json()
        assert body == {"items": None, "total_count": 0}


@pytest.mark.parametrize("first_new", ["0008", "0009", "0010"],
                         ids=["from 0007", "from 0008", "from 0009"])
def test_an_upgraded_database_counts_the_placements_it_already_held(fresh_db, service, first_new):
    """Placements made before the counts existed (or beside the spot counts
    0010 drops), by the service itself, are counted by the upgrade, and later
    changes are counted on top."""
    before = [p for p in MIGRATIONS if p.name < first_new]
    apply_like_the_old_script(fresh_db, before)
    grant = ("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public"
             f" TO {fresh_db.user}")
    run_sql(fresh_db, grant)
    db = lambda q, *p: run_sql(fresh_db, q, *p)  # noqa: E731
    # This binary stands in for the release of that schema, and starts only
    # on a database that records every migration it knows: the later ones are
    # recorded until the upgrade applies them.
    later = "{" + ",".join(p.name[:4] for p in MIGRATIONS if p.name >= first_new) + "}"
    db("INSERT INTO schema_migrations (version) SELECT unnest($1::text[])", later)
    svc = service(env={"DB_NAME": fresh_db.dbname})
    org, items, locations = stock_org(svc, db)
    org.place(items[0], locations[1], 4)
    # One spot crowded over every bucket.
    db(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,"
       " created_at) SELECT gen_random_uuid(), $1, $2, $3, 1 + n % 97, now()"
       " FROM generate_series(1, 1500) n", org.id, items[2], locations[4])

    # From 0009 the searches already read the per-item counts: they answer
    # the same before the spot counts go as after.
    asked = [{"page": 1}, {"page": 3, "page_size": 7}, {"page": 40, "page_size": 41},
             {"page_size": 1000}, {"q": "Twin"}, {"address": "Hill", "page": 2, "page_size": 9}]
    if first_new == "0010":
        before = [org.search(**params).json() for params in asked]

    db("DELETE FROM schema_migrations WHERE version = ANY($1::text[])", later)
    status, _, err = run_migrate(migrate_env(fresh_db))
    assert status == 0, err
    run_sql(fresh_db, grant)
    assert_exact(org, db)
    if first_new == "0010":
        assert [org.search(**params).json() for params in asked] == before
        assert db("SELECT to_regclass('placement_spot_counts'), to_regprocedure("
                  "'placement_bucket(uuid)'), to_regprocedure('placement_counts_forget_location()')"
                  ) == [(None, None, None)]

    org.place(items[2], locations[0], 2)
    some = db("SELECT id FROM item_placements WHERE organization_id = $1 LIMIT 1", org.id)[0][0]
    assert org.call("DELETE", f"/api/operations/placements/{some}").status_code == 204
    crowded = db("SELECT id FROM item_placements WHERE location_id = $1 LIMIT 40", locations[4])
    for (placement,) in crowded:
        assert org.move(placement, locations[3]).status_code == 200
    assert_exact(org, db)

    # Emptying the table empties the counts.
    db("TRUNCATE item_placements")
    assert db("SELECT count(*) FROM placement_counts") == [("0",)]
    assert org.call("GET", "/api/operations/search").json() == {"items": None, "total_count": 0}
