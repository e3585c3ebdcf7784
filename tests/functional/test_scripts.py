"""scripts/db-cluster.sh and scripts/write-env.sh on a copy of the checkout:
a taken port is named with the setting that moves it, destroy removes the
cluster's data wherever it was put, also the folder under /var/tmp used when
the postgres user cannot reach the checkout, and the cluster and .env agree
on the database port on every run."""

import os
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import BINARY, REPO, free_port

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the cluster script runs as root")


@pytest.fixture
def checkout():
    # mkdtemp makes a folder only root may enter, so the postgres user cannot
    # reach it and the script keeps the data under /var/tmp.
    root = Path(tempfile.mkdtemp(prefix="kb-checkout-"))
    shutil.copytree(REPO / "scripts", root / "scripts")
    yield root
    cluster(root, free_port(), "destroy")
    shutil.rmtree(root, ignore_errors=True)


def cluster(root, port, command, script="db-cluster.sh"):
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "KB_BINARY": str(BINARY)}
    if port is not None:
        env["KB_PGPORT"] = str(port)
    return subprocess.run([str(root / "scripts" / script), *([command] if command else [])],
                          env=env, capture_output=True, text=True, timeout=120)


def test_start_then_destroy_removes_the_data_outside_the_checkout(checkout):
    port = free_port()
    started = cluster(checkout, port, "start")
    assert started.returncode == 0, started.stdout + started.stderr
    link = checkout / "var" / "pgdata"
    assert link.is_symlink()
    outside = link.resolve()
    assert str(outside).startswith("/var/tmp/kelmo-brel-core-")
    assert (outside / "PG_VERSION").is_file()
    assert cluster(checkout, port, "status").returncode == 0

    destroyed = cluster(checkout, port, "destroy")
    assert destroyed.returncode == 0, destroyed.stderr
    assert not link.exists() and not link.is_symlink()
    assert not outside.parent.exists()
    assert cluster(checkout, port, "status").returncode == 3


def test_a_taken_port_is_named_with_the_setting_that_moves_it(checkout):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        result = cluster(checkout, port, "start")
    assert result.returncode == 1
    assert f"port {port}" in result.stderr and "KB_PGPORT" in result.stderr
    assert not (checkout / "var" / "pgdata").exists()


def test_a_running_cluster_asked_for_another_port_says_which_it_has(checkout):
    port = free_port()
    assert cluster(checkout, port, "start").returncode == 0
    other = free_port()
    result = cluster(checkout, other, "start")
    assert result.returncode == 1
    assert f"already runs on port {port}" in result.stderr
    assert f"KB_PGPORT={port}" in result.stderr


def dotenv(root):
    return dict(line.split("=", 1) for line in (root / ".env").read_text().splitlines())


def test_the_cluster_and_env_agree_on_the_port_on_every_run(checkout):
    first, later = free_port(), free_port()
    assert cluster(checkout, first, None, "write-env.sh").returncode == 0
    written = dotenv(checkout)
    assert written["DB_PORT"] == str(first)
    # Without KB_PGPORT the cluster takes the port .env points the service at.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", first))
        taken.listen()
        result = cluster(checkout, None, "check")
    assert result.returncode == 1 and f"port {first}" in result.stderr
    # A port given later moves .env with the cluster; the secret stays.
    assert cluster(checkout, later, None, "write-env.sh").returncode == 0
    assert dotenv(checkout) == {**written, "DB_PORT": str(later)}
    assert cluster(checkout, None, "check").returncode == 0


LEDGER_ROWS_AS_THE_SERVICE = [
    ("UPDATE stock_movements SET quantity_after = 1", "42501"),
    ("DELETE FROM stock_movements", "42501"),
    ("TRUNCATE stock_movements", "42501"),
    ("ALTER TABLE stock_movements DISABLE TRIGGER USER", "42501"),
    ("INSERT INTO schema_migrations (version) VALUES ('9999')", "42501"),
    ("CREATE TABLE mine (a int)", "42501"),
    ("SELECT count(*) FROM stock_movements", None),
    ("INSERT INTO organizations VALUES (gen_random_uuid(), 'o', 't', NULL, now())", None),
]


@pytest.mark.parametrize("earlier", [False, True], ids=["fresh", "set up by the earlier script"])
def test_the_service_role_owns_nothing_and_cannot_rewrite_the_ledger(checkout, earlier):
    """The service's role, kelmo_user, keeps the rights it serves with but can
    neither rewrite nor remove a ledger entry, also on a database an earlier
    version of the script made (everything owned by the superuser or
    kelmo_user), which start moves over to kelmo_migrate."""
    port = free_port()
    if earlier:
        for script in ("db-cluster.sh", "migrate.sh"):
            (checkout / "scripts" / script).write_text(subprocess.run(
                ["git", "-C", str(REPO), "show", f"7f51f9c:scripts/{script}"],
                check=True, capture_output=True, text=True).stdout)
        started = cluster(checkout, port, "start")
        assert started.returncode == 0, started.stdout + started.stderr
        for script in ("db-cluster.sh", "migrate.sh"):
            shutil.copy(REPO / "scripts" / script, checkout / "scripts" / script)
    started = cluster(checkout, port, "start")
    assert started.returncode == 0, started.stdout + started.stderr

    def psql(user, statement):
        return subprocess.run(["/usr/bin/psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-v",
                               "VERBOSITY=verbose", "-h", "127.0.0.1", "-p", str(port),
                               "-U", user, "-d", "kelmo_brel", "-c", statement],
                              capture_output=True, text=True, timeout=30)

    for statement, refused in LEDGER_ROWS_AS_THE_SERVICE:
        done = psql("kelmo_user", statement)
        if refused:
            assert done.returncode != 0 and f"ERROR:  {refused}:" in done.stderr, statement
        else:
            assert done.returncode == 0, statement + done.stderr
    owners = psql("postgres", "SELECT DISTINCT r.rolname FROM pg_class c JOIN pg_roles r ON "
                  "r.oid = c.relowner WHERE c.relnamespace = 'public'::regnamespace UNION "
                  "SELECT datdba::regrole::text FROM pg_database WHERE datname = 'kelmo_brel'")
    assert owners.stdout.split() == ["kelmo_migrate"]
