"""The database keeps the stock ledger whole: a change of a placement commits
only together with its entry, written in the same transaction, whoever sends
it (the statements of a release from before the ledger, a script); and the
placements a database held before the ledger began get their opening entry
when it is upgraded, so every history starts with "placed" and links up."""

import subprocess
import uuid
from datetime import datetime

import bcrypt
import pytest

from conftest import Org, UNRECORDED, run_sql
from test_migrate import MIGRATIONS, apply_like_the_old_script, fresh_db, migrate_env, run_migrate  # noqa: F401

ENTRY = ("INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, "
         "from_location_id, to_location_id, quantity_before, quantity_after, user_id, "
         "user_email) VALUES ")

# What the repositories sent before the ledger existed: the changes alone.
WITHOUT_ENTRIES = {
    "place": "INSERT INTO item_placements (id, organization_id, item_id, location_id, "
             "quantity, created_at) VALUES ('{new}', '{org}', '{item}', '{shelf}', 2, now())",
    "move": "UPDATE item_placements SET location_id = '{bin}' "
            "WHERE id = '{placement}' AND organization_id = '{org}'",
    "recount": "UPDATE item_placements SET quantity = 9 "
               "WHERE id = '{placement}' AND organization_id = '{org}'",
    "remove": "DELETE FROM item_placements WHERE id = '{placement}' AND organization_id = '{org}'",
}

RECOUNT_TO = ("UPDATE item_placements SET quantity = {q} WHERE id = '{placement}';\n" + ENTRY +
              "('{org}', '{placement}', '{item}', 'recounted', '{shelf}', '{shelf}', {before}, "
              "{after}, '{user}', '{email}');\n")

# Scripts that change a placement but do not leave the entry of every change.
SCRIPTS_WITHOUT_THEIR_ENTRIES = {
    "a second change without its entry":
        "BEGIN;\n" + RECOUNT_TO.replace("{q}", "6").replace("{before}", "5")
        .replace("{after}", "6") + "UPDATE item_placements SET quantity = 7 "
        "WHERE id = '{placement}';\nCOMMIT;",
    "an entry that describes another change":
        "BEGIN;\n" + RECOUNT_TO.replace("{q}", "6").replace("{before}", "5")
        .replace("{after}", "8") + "COMMIT;",
    "the entry written in a savepoint":
        "BEGIN;\nSAVEPOINT s;\n" + RECOUNT_TO.replace("{q}", "6").replace("{before}", "5")
        .replace("{after}", "6") + "RELEASE s;\nCOMMIT;",
    "the placement given to another item":
        "UPDATE item_placements SET item_id = '{other_item}' WHERE id = '{placement}'",
}


@pytest.fixture
def stock(api):
    org = Org(api)
    item, shelf, bin_ = org.item(), org.location("Shelf"), org.location("Bin")
    placement = org.place(item, shelf, 5)["id"]
    values = {"org": org.id, "item": item, "shelf": shelf, "bin": bin_, "placement": placement,
              "new": str(uuid.uuid4()), "other_item": org.item("Nut"), "user": org.user_id,
              "email": org.email}
    return org, values


def state(sql, values):
    """The organization's placements and its ledger, to compare before and after."""
    return (sql("SELECT id, item_id, location_id, quantity FROM item_placements "
                "WHERE organization_id = $1 ORDER BY id", values["org"]),
            sql("SELECT count(*) FROM stock_movements WHERE organization_id = $1", values["org"]))


@pytest.mark.parametrize("script", list(WITHOUT_ENTRIES.values()) +
                         list(SCRIPTS_WITHOUT_THEIR_ENTRIES.values()),
                         ids=[f"older release: {k}" for k in WITHOUT_ENTRIES] +
                         list(SCRIPTS_WITHOUT_THEIR_ENTRIES))
def test_a_change_without_its_entry_does_not_commit(stock, sql, script):
    # As the cluster's superuser: no privilege or ownership lets it through.
    _, values = stock
    before = state(sql, values)
    with pytest.raises(subprocess.CalledProcessError) as refused:
        sql("\\set VERBOSITY verbose\n" + script.format(**values))
    assert "ERROR:  23000:" in refused.value.stderr  # integrity_constraint_violation
    assert state(sql, values) == before


def test_a_change_with_its_entry_commits_and_one_that_changes_nothing_needs_none(stock, sql):
    org, values = stock
    sql("BEGIN;\n" + RECOUNT_TO.format(q=6, before=5, after=6, **values) + "COMMIT;")
    sql("UPDATE item_placements SET quantity = quantity WHERE id = $1", values["placement"])
    assert [(e["kind"], e["quantity_before"], e["quantity_after"]) for e in org.entries()] == \
        [("placed", None, 5), ("recounted", 5, 6)]
    assert org.call("GET", f"/api/operations/items/{values['item']}/placements").json()[0][
        "quantity"] == 6


def test_deleting_the_organization_still_takes_its_placements_and_history(stock, sql):
    _, values = stock
    sql("DELETE FROM organizations WHERE id = $1", values["org"])
    assert state(sql, values) == ([], [("0",)])


def test_the_owner_may_load_placements_without_entries_after_saying_so(stock, sql):
    _, values = stock
    sql(UNRECORDED + WITHOUT_ENTRIES["place"].format(**values))
    assert len(state(sql, values)[0]) == 2


def chain(entries):
    """(kind, from, to, before, after) of each entry, checking each starts
    where the one before it ended."""
    for earlier, later in zip(entries, entries[1:]):
        assert (later["from_location_id"], later["quantity_before"]) == \
            (earlier["to_location_id"], earlier["quantity_after"])
    return [(e["kind"], e["from_location_id"], e["to_location_id"], e["quantity_before"],
             e["quantity_after"]) for e in entries]


def test_an_upgraded_database_opens_the_history_of_every_placement(fresh_db, service):
    """Placements from before the ledger, left alone or changed since it began,
    and one placed under the ledger: each history starts with one "placed"
    holding where and how much the placement began with, at its own time."""
    db = lambda q, *p: run_sql(fresh_db, q, *p)  # noqa: E731
    apply_like_the_old_script(fresh_db, [p for p in MIGRATIONS if p.name < "0006"])
    org, user, item = str(uuid.uuid4()), str(uuid.uuid4()), str(uuid.uuid4())
    shelf, bin_ = str(uuid.uuid4()), str(uuid.uuid4())
    untouched, recounted, moved, removed, placed = (str(uuid.uuid4()) for _ in range(5))
    db("INSERT INTO organizations VALUES ($1, 'Old', 'warehouse', NULL, now())", org)
    db("INSERT INTO users VALUES ($1, $2, 'old@example.com', $3, 'admin', now())", user, org,
       bcrypt.hashpw(b"old-password", bcrypt.gensalt(4)).decode())
    db("INSERT INTO items VALUES ($1, $2, 'Bolt', '', '', now())", item, org)
    for location in (shelf, bin_):
        db("INSERT INTO storage_locations VALUES ($1, $2, NULL, 'L', 'A', 'shelf', '', now())",
           location, org)
    for n, placement in enumerate((untouched, recounted, moved, removed), 1):
        db("INSERT INTO item_placements VALUES ($1, $2, $3, $4, $5,"
           " now() - $6::int * interval '1 day')", placement, org, item, shelf, n, 10 - n)

    # The ledger begins; the service of that time writes an entry with each change.
    apply_like_the_old_script(fresh_db, [p for p in MIGRATIONS if "0006" <= p.name < "0011"])
    entry = ("WITH c AS ({change}) " + ENTRY.split(" VALUES ")[0] +
             " SELECT '{org}', '{p}', '{item}', '{kind}', {src}, {dst}, {before}, {after},"
             " '{user}', 'old@example.com' FROM c")
    common = {"org": org, "item": item, "user": user}
    for change, fields in [
            ("UPDATE item_placements SET quantity = 7 WHERE id = '{p}' RETURNING 1",
             {"p": recounted, "kind": "recounted", "src": f"'{shelf}'", "dst": f"'{shelf}'",
              "before": 2, "after": 7}),
            ("UPDATE item_placements SET location_id = '{bin}' WHERE id = '{p}' RETURNING 1",
             {"p": moved, "kind": "moved", "src": f"'{shelf}'", "dst": f"'{bin_}'",
              "before": 3, "after": 3}),
            ("UPDATE item_placements SET quantity = 1 WHERE id = '{p}' RETURNING 1",
             {"p": moved, "kind": "recounted", "src": f"'{bin_}'", "dst": f"'{bin_}'",
              "before": 3, "after": 1}),
            ("DELETE FROM item_placements WHERE id = '{p}' RETURNING 1",
             {"p": removed, "kind": "removed", "src": f"'{shelf}'", "dst": "NULL",
              "before": 4, "after": "NULL"}),
            ("INSERT INTO item_placements VALUES ('{p}', '{org}', '{item}', '{bin}', 8, now())"
             " RETURNING 1",
             {"p": placed, "kind": "placed", "src": "NULL", "dst": f"'{bin_}'",
              "before": "NULL", "after": 8})]:
        values = dict(common, bin=bin_, **fields)
        db(entry.format(change=change.format(**values), **values))

    status, _, err = run_migrate(migrate_env(fresh_db))
    assert status == 0, err
    db(f"GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO {fresh_db.user}")
    svc = service(env={"DB_NAME": fresh_db.dbname})
    login = svc.post("/api/auth/login",
                     json={"email": "old@example.com", "password": "old-password"})
    assert login.status_code == 200, login.text
    headers = {"Authorization": f"Bearer {login.json()['token']}"}
    history = history_by_placement(svc, headers)

    assert {p: chain(entries) for p, entries in history.items()} == {
        untouched: [("placed", None, shelf, None, 1)],
        recounted: [("placed", None, shelf, None, 2), ("recounted", shelf, shelf, 2, 7)],
        moved: [("placed", None, shelf, None, 3), ("moved", shelf, bin_, 3, 3),
                ("recounted", bin_, bin_, 3, 1)],
        placed: [("placed", None, bin_, None, 8)],
        removed: [("removed", shelf, None, 4, None)],
    }
    created = dict(db("SELECT id, created_at FROM item_placements"))
    for placement in (untouched, recounted, moved):
        opening = history[placement][0]
        assert (opening["user_id"], opening["user_email"]) == (None, None)
        assert parse(opening["created_at"]) == parse(created[placement])
    assert history[placed][0]["user_id"] == user
    # Migrating again opens nothing twice.
    assert run_migrate(migrate_env(fresh_db))[0] == 0
    assert history_by_placement(svc, headers) == history


def parse(stamp):
    """An instant from the API's RFC 3339 or psql's text."""
    stamp = stamp.replace(" ", "T").replace("Z", "+00:00")
    return datetime.fromisoformat(stamp + ":00" if stamp[-3] in "+-" else stamp)


def history_by_placement(svc, headers):
    """The organization's entries, oldest first, grouped by placement."""
    body = svc.get("/api/operations/history", params={"page_size": 1000}, headers=headers).json()
    grouped = {}
    for e in reversed(body["items"]):
        grouped.setdefault(e["placement_id"], []).append(e)
    return grouped
