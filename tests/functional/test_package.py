"""The Debian package: its files, control data and maintainer scripts, the
systemd unit (systemd-analyze), the database set-up of README.Debian run
against the test cluster, and, as root on a disposable machine
(KB_TEST_DISPOSABLE_HOST=1), an install with dpkg on it: the system user, the
settings file's owner and mode, the JWT_SECRET written on first install and
kept on reinstall, the pointer to README.Debian printed on first install
only, the installed binary serving as that user with that file, and a purge
that leaves no files behind.

The package comes from KB_PACKAGE (scripts/test.sh builds it with
scripts/package.sh) or build/package/."""

import base64
import grp
import hashlib
import hmac
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import textwrap
import time
import uuid
from dataclasses import dataclass
from pathlib import Path

import pytest
import requests

from conftest import REPO, free_port, port_open, requires_disposable_host, run_sql, wait_for

NAME = "kelmo-brel-core"
UNIT = f"/usr/lib/systemd/system/{NAME}.service"
CONF = f"/etc/{NAME}/{NAME}.env"
BIN = f"/usr/bin/{NAME}"
GUIDE = f"/usr/share/doc/{NAME}/README.Debian"


@pytest.fixture(scope="module")
def deb():
    given = os.environ.get("KB_PACKAGE")
    if given:
        path = Path(given)
        assert path.is_file(), f"KB_PACKAGE={given} does not exist"
        return path
    found = sorted((REPO / "build" / "package").glob(f"{NAME}_*.deb"),
                   key=lambda p: p.stat().st_mtime)
    if not found:
        pytest.skip("no package built; run scripts/package.sh or set KB_PACKAGE")
    return found[-1]


@pytest.fixture(scope="module")
def unpacked(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("deb")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root / "files")], check=True)
    subprocess.run(["dpkg-deb", "-e", str(deb), str(root / "control")], check=True)
    return root


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], check=True,
                          capture_output=True, text=True).stdout.strip()


def unit_settings(text):
    """The unit's [Service] (and other) entries as section -> {key: [values]}."""
    sections, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), {})
            continue
        key, _, value = line.partition("=")
        current.setdefault(key, []).append(value)
    return sections


# --- the package file --------------------------------------------------------


def test_files_owners_and_modes(deb):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], check=True,
                             capture_output=True, text=True).stdout
    entries = {}
    for line in listing.splitlines():
        parts = line.split()
        entries[parts[-1].lstrip(".")] = (parts[0], parts[1])
    assert entries[BIN] == ("-rwxr-xr-x", "root/root")
    assert entries[UNIT] == ("-rw-r--r--", "root/root")
    # Group-readable only; postinst hands the group to the service user.
    assert entries[CONF] == ("-rw-r-----", "root/root")
    assert entries[GUIDE] == ("-rw-r--r--", "root/root")
    assert entries[f"/usr/share/doc/{NAME}/copyright"] == ("-rw-r--r--", "root/root")
    assert not any(p.startswith(("/home", "/tmp", "/usr/local")) for p in entries)


def test_control_data(deb, unpacked):
    assert field(deb, "Package") == NAME
    depends = field(deb, "Depends")
    # Computed from the binary's libraries, plus what the scripts use.
    for needed in ("libc6", "libpq5", "libssl3", "libstdc++6", "libboost-json1.81.0",
                   "libcrypt1", "adduser"):
        assert re.search(rf"(^|, ){re.escape(needed)}( |,|$)", depends), depends
    control = unpacked / "control"
    assert (control / "conffiles").read_text().split() == [CONF]
    for script in ("postinst", "prerm", "postrm"):
        path = control / script
        assert path.stat().st_mode & 0o777 == 0o755, script
        subprocess.run(["sh", "-n", str(path)], check=True)


def test_the_binary_in_the_package_runs(deb, unpacked):
    out = subprocess.run([str(unpacked / "files" / BIN.lstrip("/")), "--version"],
                         check=True, capture_output=True, text=True).stdout
    assert out.split() == [NAME, field(deb, "Version")]


def test_postgresql_is_suggested_not_required(deb):
    # The database may be on another machine.
    assert field(deb, "Suggests") == "postgresql"
    assert "postgresql" not in field(deb, "Depends")


def guide_section(unpacked, title):
    """The commands of one section of the installed README.Debian: its
    indented lines, dedented."""
    text = (unpacked / "files" / GUIDE.lstrip("/")).read_text()
    heading = re.search(rf"^{re.escape(title)}\n-+\n", text, re.M)
    assert heading, f"no section {title!r} in README.Debian"
    rest = text[heading.end():]
    following = re.search(r"^\S.*\n-+\n", rest, re.M)
    section = rest[:following.start() if following else len(rest)]
    commands = "\n".join(line for line in section.splitlines() if line.startswith("    "))
    assert commands, f"no commands in section {title!r}"
    return textwrap.dedent(commands) + "\n"


def scram_verifies(verifier, password):
    """Whether PostgreSQL's stored SCRAM-SHA-256 verifier (RFC 5802, as in
    pg_authid) is that of the password; the test cluster trusts every login,
    so a login would not tell."""
    match = re.fullmatch(r"SCRAM-SHA-256\$(\d+):([^$]+)\$([^:]+):(.+)", verifier or "")
    assert match, verifier
    iterations, salt, stored_key, server_key = match.groups()
    salted = hashlib.pbkdf2_hmac("sha256", password.encode(), base64.b64decode(salt),
                                 int(iterations))
    key = lambda name: hmac.digest(salted, name, "sha256")
    return (hashlib.sha256(key(b"Client Key")).digest() == base64.b64decode(stored_key)
            and key(b"Server Key") == base64.b64decode(server_key))


def test_the_guides_database_set_up_migrates_and_serves_with_two_roles(pg, unpacked, tmp_path):
    """README.Debian's database commands, pasted into sh as root would, with
    its names made unique, the PostgreSQL tools pointed at the test cluster
    and the settings file a copy: the roles they make, no superusers, one
    migrating the database they make and owning its tables, the other able
    to serve but not to rewrite or remove a ledger entry."""
    role, migrator, database = (f"kb_guide_{uuid.uuid4().hex[:12]}" for _ in range(3))
    conf = tmp_path / "settings.env"
    shutil.copy(unpacked / "files" / CONF.lstrip("/"), conf)
    script = guide_section(unpacked, "Database")
    for written, used in [("runuser -u postgres -- ", ""), ("kelmo_user", role),
                          ("kelmo_migrate", migrator), ("kelmo_brel", database),
                          (CONF, str(conf))]:
        assert written in script, written
        script = script.replace(written, used)
    tools = {"PGHOST": pg.host, "PGPORT": str(pg.port), "PGUSER": pg.admin,
             "PGDATABASE": "postgres"}
    try:
        made = subprocess.run(["sh", "-eu", "-c", script], env={**os.environ, **tools},
                              capture_output=True, text=True, timeout=60)
        assert made.returncode == 0, made.stdout + made.stderr
        settings = environment_file(conf.read_text())
        assert (settings["DB_USER"], settings["DB_MIGRATE_USER"], settings["DB_NAME"]) == \
            (role, migrator, database)
        for name, password in [(role, settings["DB_PASSWORD"]),
                               (migrator, settings["DB_MIGRATE_PASSWORD"])]:
            [(superuser, verifier)] = run_sql(
                pg, "SELECT rolsuper, rolpassword FROM pg_authid WHERE rolname = $1", name)
            assert superuser == "f"
            assert scram_verifies(verifier, password)
        # The cluster is not on the guide's localhost:5432; everything else
        # comes from the settings file as the unit would read it.
        env = {"PATH": os.environ["PATH"], **settings,
               "DB_HOST": pg.host, "DB_PORT": str(pg.port)}
        migrated = subprocess.run([str(unpacked / "files" / BIN.lstrip("/")), "migrate"],
                                  env=env, cwd=tmp_path, capture_output=True, text=True,
                                  timeout=60)
        assert migrated.returncode == 0, migrated.stdout + migrated.stderr
        listed = subprocess.run(pg.psql_args()[:-2] + ["-d", database, "-c",
                                "SELECT tablename, tableowner FROM pg_tables "
                                "WHERE schemaname = 'public'"],
                                check=True, capture_output=True, text=True).stdout
        owned = dict(row.split("|") for row in listed.split())
        assert {"items", "item_placements", "stock_movements"} <= owned.keys()
        assert set(owned.values()) == {migrator}
        as_server = pg.psql_args()[:-4] + ["-U", role, "-d", database, "-c"]
        rights = {statement: subprocess.run(as_server + [statement], capture_output=True,
                                            text=True).returncode == 0
                  for statement in ["SELECT count(*) FROM stock_movements",
                                    "DELETE FROM items",
                                    "UPDATE stock_movements SET quantity_after = 1",
                                    "DELETE FROM stock_movements"]}
        assert list(rights.values()) == [True, True, False, False], rights
    finally:
        run_sql(pg, f"DROP DATABASE IF EXISTS {database} WITH (FORCE)")
        for name in (role, migrator):
            run_sql(pg, f"DROP ROLE IF EXISTS {name}")


def test_unit_settings(unpacked):
    unit = unit_settings((unpacked / "files" / UNIT.lstrip("/")).read_text())
    service = unit["Service"]
    assert service["Type"] == ["notify"]
    assert service["ExecStart"] == [BIN]
    assert service["ExecStartPre"] == [f"{BIN} migrate"]
    assert service["Restart"] == ["on-failure"]
    assert service["EnvironmentFile"] == [CONF]
    assert service["User"] == [NAME]
    # Longer than the 30-second drain.
    stop = re.fullmatch(r"(\d+)s", service["TimeoutStopSec"][0])
    assert stop and int(stop.group(1)) > 30
    assert int(service["LimitNOFILE"][0]) >= 65536
    memory = re.fullmatch(r"(\d+)([KMG])", service["MemoryMax"][0])
    assert memory and int(memory.group(1)) * {"K": 1, "M": 1024, "G": 1 << 20}[
        memory.group(2)] >= 512 * 1024
    assert 64 <= int(service["TasksMax"][0]) <= 4096
    for key, value in [("NoNewPrivileges", "yes"), ("ProtectSystem", "strict"),
                       ("ProtectHome", "yes"), ("PrivateTmp", "yes")]:
        assert service[key] == [value], key
    assert unit["Install"]["WantedBy"] == ["multi-user.target"]


def test_unit_hardening_as_systemd_rates_it(unpacked):
    # Offline: needs no running systemd. Exposure is 0 (best) to 10 (none);
    # the threshold is in tenths.
    proc = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--threshold=25",
                           "--no-pager", str(unpacked / "files" / UNIT.lstrip("/"))],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr


# --- installed on this machine, when it is a disposable one -------------------


def dpkg(*args):
    """dpkg, waiting while another dpkg on the machine holds its lock."""
    deadline = time.monotonic() + 120
    while True:
        proc = subprocess.run(["dpkg", *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL,
                              env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if proc.returncode == 0 or "lock" not in proc.stderr or time.monotonic() > deadline:
            assert proc.returncode == 0, proc.stdout + proc.stderr
            return proc
        time.sleep(1)


def secret_of(text):
    return re.findall(r"^JWT_SECRET=(.*)$", text, re.M)


@dataclass
class Installed:
    deb: Path
    output: str  # what the first dpkg -i printed


@pytest.fixture(scope="module")
def installed(deb):
    if os.geteuid() != 0:
        pytest.skip("installing the package needs root")
    if shutil.which("dpkg") is None:
        pytest.skip("no dpkg")
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", NAME],
                            capture_output=True, text=True).stdout
    if "installed" in status:
        pytest.skip(f"{NAME} is installed on this machine already; not touching it")
    had_user = subprocess.run(["getent", "passwd", NAME], capture_output=True).returncode == 0
    first = dpkg("-i", str(deb))
    try:
        yield Installed(deb, first.stdout + first.stderr)
    finally:
        dpkg("--purge", NAME)
        assert not Path(f"/etc/{NAME}").exists() and not Path(BIN).exists()
        assert not Path(f"/etc/systemd/system/multi-user.target.wants/{NAME}.service").is_symlink()
        if not had_user:
            subprocess.run(["userdel", NAME], capture_output=True)
            subprocess.run(["groupdel", NAME], capture_output=True)


@requires_disposable_host
def test_install_creates_the_user_and_guards_the_settings(installed):
    user = pwd.getpwnam(NAME)
    assert user.pw_uid < 1000, "not a system user"
    assert user.pw_shell in ("/usr/sbin/nologin", "/bin/false")
    group = grp.getgrnam(NAME)

    info = os.stat(CONF)
    assert stat.S_IMODE(info.st_mode) == 0o640
    assert (info.st_uid, info.st_gid) == (0, group.gr_gid)
    assert re.fullmatch(r"[0-9a-f]{64}", secret_of(Path(CONF).read_text())[0])
    assert os.access(BIN, os.X_OK)
    # Enabled for the next boot, not started: the database settings come first.
    wants = Path(f"/etc/systemd/system/multi-user.target.wants/{NAME}.service")
    assert wants.is_symlink() and os.readlink(wants).endswith(f"/{NAME}.service")


@requires_disposable_host
def test_only_a_first_install_points_to_the_guide(installed):
    assert GUIDE in installed.output and Path(GUIDE).is_file()
    again = dpkg("-i", str(installed.deb))
    assert GUIDE not in again.stdout + again.stderr


@requires_disposable_host
def test_systemd_analyze_verify_of_the_installed_unit(installed):
    # Works without systemd as process 1; it checks the unit's syntax, its
    # directives and that the commands it names exist.
    proc = subprocess.run(["systemd-analyze", "verify", "--no-pager", UNIT],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert NAME not in proc.stderr, proc.stderr


@requires_disposable_host
def test_reinstall_keeps_the_secret_and_the_admins_edits(installed):
    before = Path(CONF).read_text()
    secret = secret_of(before)
    with open(CONF, "a") as conf:
        conf.write("SERVER_PORT=18080\n")
    dpkg("-i", str(installed.deb))
    after = Path(CONF).read_text()
    assert secret_of(after) == secret
    assert "SERVER_PORT=18080" in after
    assert stat.S_IMODE(os.stat(CONF).st_mode) == 0o640
    Path(CONF).write_text(before)


@requires_disposable_host
def test_a_secret_the_admin_set_is_never_replaced(installed):
    before = Path(CONF).read_text()
    Path(CONF).write_text(re.sub(r"^JWT_SECRET=.*$", "JWT_SECRET=chosen-by-the-admin",
                                 before, flags=re.M))
    dpkg("-i", str(installed.deb))
    assert secret_of(Path(CONF).read_text()) == ["chosen-by-the-admin"]
    Path(CONF).write_text(before)


def environment_file(text):
    """KEY=VALUE lines the way systemd's EnvironmentFile= reads this file."""
    env = {}
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith(("#", ";")):
            key, _, value = line.partition("=")
            env[key.strip()] = value.strip()
    return env


@requires_disposable_host
def test_the_installed_service_runs_as_its_user_from_its_settings(installed, pg):
    """What the unit does, by hand (no systemd here): ExecStartPre and
    ExecStart as the service user, in its state folder, with the installed
    settings file completed by the database of the test cluster."""
    name = "kb_package_" + uuid.uuid4().hex[:12]
    run_sql(pg, f"CREATE DATABASE {name}")
    before = Path(CONF).read_text()
    port = free_port()
    try:
        with open(CONF, "a") as conf:
            conf.write(f"DB_HOST=127.0.0.1\nDB_PORT={pg.port}\nDB_USER={pg.admin}\n"
                       f"DB_NAME={name}\nSERVER_HOST=127.0.0.1\nSERVER_PORT={port}\n"
                       f"ADMIN_PORT={free_port()}\n")
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "SERVER_MODE": "release",
               **environment_file(Path(CONF).read_text())}
        # setpriv execs the binary itself, so the signal reaches it directly.
        as_user = ["setpriv", f"--reuid={NAME}", f"--regid={NAME}", "--init-groups"]
        migrated = subprocess.run(as_user + [BIN, "migrate"], env=env, capture_output=True,
                                  text=True, cwd=f"/var/lib/{NAME}", timeout=60)
        assert migrated.returncode == 0, migrated.stdout + migrated.stderr
        proc = subprocess.Popen(as_user + [BIN], env=env, cwd=f"/var/lib/{NAME}",
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            assert wait_for(lambda: port_open(port) or proc.poll() is not None, 30)
            r = requests.post(f"http://127.0.0.1:{port}/api/auth/register", timeout=30, json={
                "organization_name": "Packaged", "user_email": "admin@example.com",
                "user_password": "password123", "organization_type": "warehouse"})
            assert r.status_code == 201, r.text
        finally:
            proc.send_signal(signal.SIGTERM)
            assert proc.wait(30) == 0
    finally:
        Path(CONF).write_text(before)
        run_sql(pg, f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")
