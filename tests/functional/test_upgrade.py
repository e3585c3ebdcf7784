"""An upgrade with writers running: while `migrate` brings a database of the
previous release's schema up to date, writers keep changing placements the
way older instances and scripts do. Each change either commits with its
ledger entry or fails; none commits without. With KB_PREVIOUS_BINARY (the
previous release's binary) the writers are also that binary serving HTTP."""

import itertools
import os
import subprocess
import threading
import uuid
from pathlib import Path

import bcrypt
import pytest

from conftest import run_sql, wait_for
from test_migrate import MIGRATIONS, apply_like_the_old_script, fresh_db, migrate_env, start_migrate  # noqa: F401

PREVIOUS_BINARY = os.environ.get("KB_PREVIOUS_BINARY")
FIRST_NEW = "0011"

ENTRY = ("INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, "
         "from_location_id, to_location_id, quantity_before, quantity_after, user_id, "
         "user_email) ")

# Each writer changes placements of its own, so its outcomes are its own. q
# is a quantity no other change uses, which names the change in the ledger.
WRITERS = {
    # The statements of the repositories before the ledger: the changes alone.
    "release before the ledger": (False, [
        "UPDATE item_placements SET quantity = {q} WHERE id = '{p}' AND organization_id = '{org}'",
        "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity, "
        "created_at) VALUES ('{new}', '{org}', '{item}', '{shelf}', {q}, now())",
    ]),
    # The statements of the previous release: each change with its entry.
    "previous release": (True, [
        "WITH recounted AS (UPDATE item_placements p SET quantity = {q} FROM (SELECT id, "
        "quantity FROM item_placements WHERE id = '{p}' AND organization_id = '{org}' FOR UPDATE)"
        " old WHERE p.organization_id = '{org}' AND p.id = old.id RETURNING p.id, "
        "p.organization_id, p.item_id, p.location_id, old.quantity AS quantity_before, "
        "p.quantity AS quantity_after) " + ENTRY + "SELECT organization_id, id, item_id, "
        "'recounted', location_id, location_id, quantity_before, quantity_after, '{user}', "
        "'{email}' FROM recounted",
        "WITH placed AS (INSERT INTO item_placements (id, organization_id, item_id, location_id,"
        " quantity, created_at) VALUES ('{new}', '{org}', '{item}', '{shelf}', {q}, now()) "
        "RETURNING id, organization_id, item_id, location_id, quantity) " + ENTRY +
        "SELECT organization_id, id, item_id, 'placed', NULL, location_id, NULL, quantity, "
        "'{user}', '{email}' FROM placed",
    ]),
    # A script's transaction without entries, and one that writes them.
    "script": (False, [
        "BEGIN;\nUPDATE item_placements SET quantity = {q} WHERE id = '{p}';\n"
        "UPDATE item_placements SET location_id = '{bin}' WHERE id = '{p}';\nCOMMIT;",
    ]),
    "script with entries": (True, [
        "BEGIN;\nSELECT 1 FROM item_placements WHERE id = '{p}' FOR UPDATE;\n" + ENTRY +
        "SELECT organization_id, id, item_id, 'recounted', location_id, location_id, quantity, "
        "{q}, '{user}', '{email}' FROM item_placements WHERE id = '{p}';\n"
        "UPDATE item_placements SET quantity = {q} WHERE id = '{p}';\nCOMMIT;",
    ]),
}


class Writer(threading.Thread):
    """Sends its statements in turn, each from a connection of its own, until
    stopped; remembers each change (its quantity q) and whether it committed."""

    quantities = iter(range(1000, 10**9))
    lock = threading.Lock()

    def __init__(self, db, name, statements, values):
        super().__init__(daemon=True)
        self.db, self.name, self.statements, self.values = db, name, statements, values
        self.outcomes = []  # (q, placement, committed)
        self.stopping = threading.Event()

    def run(self):
        turn = 0
        while not self.stopping.is_set():
            with Writer.lock:
                q = next(Writer.quantities)
            new = str(uuid.uuid4())
            statement = self.statements[turn % len(self.statements)]
            placement = new if "'{new}'" in statement else self.values["p"]
            try:
                run_sql(self.db, statement.format(q=q, new=new, **self.values))
                committed = True
            except subprocess.CalledProcessError:
                committed = False
            self.outcomes.append((q, placement, committed))
            turn += 1


def populate(db):
    """An organization of the previous release: a user, an item, two
    locations and a placement for each writer, made before the ledger."""
    org, user, item, shelf, bin_ = (str(uuid.uuid4()) for _ in range(5))
    email = f"old-{org[:8]}@example.com"
    db("INSERT INTO organizations VALUES ($1, 'Old', 'warehouse', NULL, now())", org)
    db("INSERT INTO users VALUES ($1, $2, $3, $4, 'admin', now())", user, org, email,
       bcrypt.hashpw(b"old-password", bcrypt.gensalt(4)).decode())
    db("INSERT INTO items VALUES ($1, $2, 'Bolt', '', '', now())", item, org)
    for location in (shelf, bin_):
        db("INSERT INTO storage_locations VALUES ($1, $2, NULL, 'L', 'A', 'shelf', '', now())",
           location, org)
    return {"org": org, "user": user, "email": email, "item": item, "shelf": shelf,
            "bin": bin_}


def new_placement(db, values, quantity):
    placement = str(uuid.uuid4())
    db("INSERT INTO item_placements VALUES ($1, $2, $3, $4, $5, now())", placement,
       values["org"], values["item"], values["shelf"], quantity)
    return placement


def ledger(db, org):
    """{(placement, quantity after)} of the organization's entries."""
    return {(p, None if q is None else int(q)) for p, q in db(
        "SELECT placement_id, quantity_after FROM stock_movements WHERE organization_id = $1",
        org)}


class MigrationHeld:
    """The upgrade's migrate, held inside its first migration once that has
    locked the placements (by a transaction that holds the ledger, which it
    alters next), so that writers meet it running; released by release()."""

    def __init__(self, db, pg_sql):
        self.db, self.sql = db, pg_sql
        app = f"kb-upgrade-{uuid.uuid4().hex[:8]}"
        self.holder = subprocess.Popen(db.psql_args(), stdin=subprocess.PIPE, text=True,
                                       stdout=subprocess.DEVNULL,
                                       env=dict(os.environ, PGAPPNAME=app))
        self.holder.stdin.write("BEGIN;\nLOCK TABLE stock_movements IN ROW EXCLUSIVE MODE;\n")
        self.holder.stdin.flush()
        assert wait_for(lambda: self.activity(
            f"application_name = '{app}' AND state = 'idle in transaction'") == 1)
        self.migrate = start_migrate(migrate_env(db, PGAPPNAME=app + "-migrate"))
        assert wait_for(lambda: self.activity(
            f"application_name = '{app}-migrate' AND wait_event_type = 'Lock'") == 1, 30)

    def activity(self, where):
        return int(self.sql(f"SELECT count(*) FROM pg_stat_activity WHERE datname = "
                            f"'{self.db.dbname}' AND {where}")[0][0])

    def writers_waiting(self):
        return self.activity("wait_event_type = 'Lock' AND application_name NOT LIKE "
                             "'kb-upgrade-%'")

    def release(self):
        self.holder.stdin.write("COMMIT;\n")
        self.holder.stdin.close()
        assert self.holder.wait(timeout=30) == 0
        out, err = self.migrate.communicate(timeout=300)
        assert self.migrate.returncode == 0, out + err

    def close(self):
        for proc in (self.holder, self.migrate):
            if proc.poll() is None:
                proc.kill()


@pytest.fixture
def old_database(fresh_db, sql):
    """A database of the previous release's schema with its data, and the
    rights its service role had."""
    apply_like_the_old_script(fresh_db, [p for p in MIGRATIONS if p.name < FIRST_NEW])
    run_sql(fresh_db, "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public"
                      f" TO {fresh_db.user}")
    return fresh_db


def test_writers_during_the_upgrade_commit_with_their_entries_or_not_at_all(old_database, sql):
    db = lambda q, *p: run_sql(old_database, q, *p)  # noqa: E731
    values = populate(db)
    writers = []
    for name, (with_entries, statements) in WRITERS.items():
        own = dict(values, p=new_placement(db, values, 5))
        writers.append((with_entries, Writer(old_database, name, statements, own)))

    held = MigrationHeld(old_database, sql)
    try:
        for _, writer in writers:
            writer.start()
        # Every writer's first change waits behind the migration.
        assert wait_for(lambda: held.writers_waiting() >= len(writers), 30)
        held.release()
        # And each writer carries on under the new schema for a while.
        assert wait_for(lambda: all(len(w.outcomes) >= 6 for _, w in writers), 120)
    finally:
        for _, writer in writers:
            writer.stopping.set()
        for _, writer in writers:
            writer.join(60)
        held.close()

    recorded = ledger(db, values["org"])
    for with_entries, writer in writers:
        committed = [(p, q) for q, p, ok in writer.outcomes if ok]
        refused = [(p, q) for q, p, ok in writer.outcomes if not ok]
        if with_entries:
            assert committed and not refused, writer.name
        else:
            assert refused and not committed, writer.name
        assert set(committed) <= recorded, writer.name
    # Every placement's history opens with "placed" and links up.
    assert_histories_link_up(db, values["org"])


def assert_histories_link_up(db, org):
    rows = db("SELECT placement_id, kind, from_location_id, to_location_id, quantity_before,"
              " quantity_after FROM stock_movements WHERE organization_id = $1"
              " ORDER BY placement_id, created_at, id", org)
    by_placement = {}
    for placement, *entry in rows:
        by_placement.setdefault(placement, []).append(entry)
    current = dict((p, (loc, q)) for p, loc, q in db(
        "SELECT id, location_id, quantity FROM item_placements WHERE organization_id = $1", org))
    assert set(current) <= set(by_placement)
    for placement, entries in by_placement.items():
        assert entries[0][0] == "placed", placement
        for earlier, later in zip(entries, entries[1:]):
            assert (later[1], later[3]) == (earlier[2], earlier[4]), placement
        if placement in current:
            assert (entries[-1][2], entries[-1][4]) == current[placement], placement


@pytest.mark.skipif(not PREVIOUS_BINARY, reason="set KB_PREVIOUS_BINARY to the previous "
                    "release's binary")
def test_the_previous_binary_serving_during_the_upgrade_never_changes_without_entries(
        old_database, sql, service):
    db = lambda q, *p: run_sql(old_database, q, *p)  # noqa: E731
    values = populate(db)
    placements = [new_placement(db, values, 5) for _ in range(4)]
    # The harness puts its binary last on the command line: the shell runs
    # the previous one in its place.
    old = service(env={"DB_NAME": old_database.dbname},
                  prefix=("sh", "-c", f'exec "{Path(PREVIOUS_BINARY).resolve()}"'))
    token = old.post("/api/auth/login", json={"email": values["email"],
                                              "password": "old-password"}).json()["token"]
    headers = {"Authorization": f"Bearer {token}"}
    outcomes, stopping = [], threading.Event()

    quantities = itertools.count(1000)

    def client(placement):
        turn = 0
        while not stopping.is_set():
            q = next(quantities)
            if turn % 3 == 2:
                target = values["bin"] if turn % 2 else values["shelf"]
                r = old.post(f"/api/operations/move-item/{placement}",
                             json={"new_location_id": target}, headers=headers)
                change = None
            else:
                r = old.put(f"/api/operations/placements/{placement}/quantity",
                            json={"quantity": q}, headers=headers)
                change = (placement, q)
            outcomes.append((change, r.status_code))
            turn += 1

    held = MigrationHeld(old_database, sql)
    clients = [threading.Thread(target=client, args=(p,), daemon=True) for p in placements]
    try:
        for c in clients:
            c.start()
        assert wait_for(lambda: held.writers_waiting() >= len(clients), 30)
        held.release()
        before = len(outcomes)
        assert wait_for(lambda: len(outcomes) >= before + 40, 120)
    finally:
        stopping.set()
        for c in clients:
            c.join(60)
        held.close()

    # A refused commit is the route's answer for a failed step (404 or 500);
    # every change answered 200 is in the ledger.
    recorded = ledger(db, values["org"])
    assert all(status in (200, 404, 500) for _, status in outcomes)
    committed = [change for change, status in outcomes if status == 200 and change]
    assert committed and set(committed) <= recorded
    assert sum(status == 200 and change is None for change, status in outcomes) > 0
    assert_histories_link_up(db, values["org"])
