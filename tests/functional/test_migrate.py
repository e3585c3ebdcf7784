"""`kelmo-brel-core migrate`: the embedded migrations applied to fresh
databases of the test cluster, racing itself, run again, carrying on from a
database the earlier shell script migrated, and failing cleanly."""

import json
import subprocess
import tempfile
import uuid

import pytest
import requests

from conftest import BINARY, REPO, Cluster, free_port, run_sql

MIGRATIONS = sorted((REPO / "db" / "migrations").glob("[0-9][0-9][0-9][0-9]_*.sql"))
VERSIONS = [p.name[:4] for p in MIGRATIONS]


@pytest.fixture
def fresh_db(pg):
    """A new empty database on the test cluster, dropped afterwards."""
    name = "kb_migrate_" + uuid.uuid4().hex[:12]
    run_sql(pg, f"CREATE DATABASE {name}")
    db = Cluster(pg.port, dbname=name)
    try:
        yield db
    finally:
        run_sql(pg, f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")


def migrate_env(db, **extra):
    # Migrations may create extensions: run them as the superuser, the way the
    # cluster script does.
    env = {"PATH": "/usr/bin:/bin", "DB_HOST": db.host, "DB_PORT": str(db.port),
           "DB_USER": db.admin, "DB_NAME": db.dbname, "DB_SSLMODE": "disable"}
    env.update(extra)
    return env


def start_migrate(env):
    # An empty working directory: no .env of the checkout is read.
    workdir = tempfile.mkdtemp(prefix="kb-migrate-")
    return subprocess.Popen([str(BINARY), "migrate"], cwd=workdir, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def run_migrate(env, timeout=60):
    proc = start_migrate(env)
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, entries(out), err


def entries(out):
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


def recorded(db):
    return run_sql(db, "SELECT version, applied_at FROM schema_migrations ORDER BY version")


def test_racing_runs_apply_each_migration_exactly_once(fresh_db):
    procs = [start_migrate(migrate_env(fresh_db)) for _ in range(8)]
    results = [(p, *p.communicate(timeout=120)) for p in procs]
    for proc, out, err in results:
        assert proc.returncode == 0, out + err

    messages = [e["msg"] for _, out, _ in results for e in entries(out)]
    for path in MIGRATIONS:
        assert messages.count(f"Applying migration {path.stem}") == 1, messages
    assert [v for v, _ in recorded(fresh_db)] == VERSIONS
    # Exactly one run applied everything; the others found nothing to do.
    assert messages.count(f"Migrations applied: {len(MIGRATIONS)}") == 1
    assert messages.count("Database schema is up to date") == 7
    tables = {r[0] for r in run_sql(fresh_db, "SELECT tablename FROM pg_tables "
                                              "WHERE schemaname = 'public'")}
    assert {"organizations", "users", "storage_locations", "items",
            "item_placements", "schema_migrations"} <= tables


def test_running_again_changes_nothing(fresh_db):
    assert run_migrate(migrate_env(fresh_db))[0] == 0
    before = recorded(fresh_db)
    status, log, _ = run_migrate(migrate_env(fresh_db))
    assert status == 0
    assert [e["msg"] for e in log] == ["Database schema is up to date"]
    assert [e["level"] for e in log] == ["info"]
    assert recorded(fresh_db) == before


def apply_like_the_old_script(db, paths):
    """What the earlier scripts/migrate.sh did for each file: the file and its
    schema_migrations row in one psql transaction."""
    for path in paths:
        script = ("CREATE TABLE IF NOT EXISTS schema_migrations ("
                  " version text PRIMARY KEY,"
                  " applied_at timestamptz NOT NULL DEFAULT now());\n"
                  f"\\i {path}\n"
                  f"INSERT INTO schema_migrations (version, applied_at) "
                  f"VALUES ('{path.name[:4]}', now());\n")
        subprocess.run(db.psql_args() + ["--single-transaction"], input=script,
                       text=True, check=True, capture_output=True)


def test_carries_on_from_a_database_the_old_script_migrated(fresh_db):
    apply_like_the_old_script(fresh_db, MIGRATIONS[:-1])
    before = recorded(fresh_db)

    status, log, err = run_migrate(migrate_env(fresh_db))
    assert status == 0, err
    assert [e["msg"] for e in log] == [f"Applying migration {MIGRATIONS[-1].stem}",
                                       "Migrations applied: 1"]
    after = recorded(fresh_db)
    assert after[:-1] == before
    assert [v for v, _ in after] == VERSIONS


def test_a_failing_migration_leaves_nothing_of_itself(fresh_db):
    # The search migration creates this index; an object of that name already
    # there makes it fail half-way, after its CREATE EXTENSION.
    apply_like_the_old_script(fresh_db, MIGRATIONS[:1])
    run_sql(fresh_db, "CREATE TABLE items_name_trgm_idx (x int)")

    status, log, _ = run_migrate(migrate_env(fresh_db))
    assert status == 1
    assert log[-1]["level"] == "fatal"
    assert log[-1]["msg"].startswith(
        f"Failed to migrate database failed to apply migration {MIGRATIONS[1].stem}: ")
    assert "already exists" in log[-1]["msg"]
    assert [v for v, _ in recorded(fresh_db)] == VERSIONS[:1]
    assert run_sql(fresh_db, "SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'") \
        == [("0",)]

    # With the obstacle gone the next run goes on where it stopped.
    run_sql(fresh_db, "DROP TABLE items_name_trgm_idx")
    status, _, _ = run_migrate(migrate_env(fresh_db))
    assert status == 0
    assert [v for v, _ in recorded(fresh_db)] == VERSIONS


def test_an_unreachable_database_is_a_fatal_line_and_status_1(pg):
    env = migrate_env(Cluster(free_port()), PGCONNECT_TIMEOUT="5")
    status, log, _ = run_migrate(env)
    assert status == 1
    assert len(log) == 1 and log[0]["level"] == "fatal"
    assert log[0]["msg"].startswith("Failed to migrate database failed to connect to database: ")


def test_migrate_needs_no_jwt_secret_and_reads_dotenv(fresh_db, tmp_path):
    # The same .env the service reads completes the database settings.
    env = migrate_env(fresh_db)
    del env["DB_NAME"]
    (tmp_path / ".env").write_text(f"DB_NAME={fresh_db.dbname}\n")
    proc = subprocess.run([str(BINARY), "migrate"], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert [v for v, _ in recorded(fresh_db)] == VERSIONS


def test_the_script_runs_the_binary(fresh_db):
    proc = subprocess.run([str(REPO / "scripts" / "migrate.sh"), "-h", fresh_db.host,
                           "-p", str(fresh_db.port), "-U", fresh_db.admin,
                           "-d", fresh_db.dbname],
                          env={"PATH": "/usr/bin:/bin", "KB_BINARY": str(BINARY)},
                          cwd="/", capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert [v for v, _ in recorded(fresh_db)] == VERSIONS


def grant_the_service(db):
    run_sql(db, f"GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO {db.user}")


@pytest.mark.parametrize("applied", [0, len(MIGRATIONS) - 1], ids=["never migrated", "one behind"])
def test_the_service_refuses_a_database_that_lacks_a_migration(fresh_db, service, applied):
    apply_like_the_old_script(fresh_db, MIGRATIONS[:applied])
    grant_the_service(fresh_db)
    svc = service(env={"DB_NAME": fresh_db.dbname}, wait=False)
    assert svc.wait() == 1
    fatal = [e["msg"] for e in svc.log_entries() if e.get("level") == "fatal"]
    assert len(fatal) == 1 and MIGRATIONS[applied].stem in fatal[0], svc.stdout()


def test_a_database_with_migrations_the_binary_does_not_know_is_served_but_not_ready(
        fresh_db, service):
    assert run_migrate(migrate_env(fresh_db))[0] == 0
    run_sql(fresh_db, "INSERT INTO schema_migrations (version) VALUES ('9998'), ('9999')")
    grant_the_service(fresh_db)
    svc = service(env={"DB_NAME": fresh_db.dbname})
    warned = [e["msg"] for e in svc.log_entries() if e.get("level") == "warning"]
    assert len(warned) == 1 and "9998, 9999" in warned[0]
    ready = requests.get(svc.admin_url + "/ready", timeout=10)
    assert (ready.status_code, ready.json()) == (503, {"status": "unavailable",
                                                       "reason": "schema"})
    assert svc.get("/health").status_code == 200
