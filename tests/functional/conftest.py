"""Harness for the functional tests: a PostgreSQL cluster with the migrations
applied, the real kelmo-brel-core binary started on a free port, and small
helpers to register an organization and to look at rows.

Fixtures:
  pg       session: the cluster (KB_TEST_PGPORT on 127.0.0.1 if set, else a
           throwaway cluster started here and stopped at the end)
  service  factory: service(env={...}, mode="release", files={...}, wait=True)
           starts one binary in a temp working dir; stopped at teardown
  api      session: one running service shared by tests that need no
           special setting
  sql      sql("SELECT ... WHERE id = $1", some_id) -> list of row tuples,
           run as the cluster's superuser (KB_TEST_PGADMIN, default postgres)

Helpers (from conftest import register, auth_headers, wait_for):
  register(api, email=None, ...) -> (token, json body)
  auth_headers(token) -> {"Authorization": "Bearer <token>"}
  wait_for(check, timeout=10) polls check() until it is true

A Service has url, port, secret (its JWT_SECRET), env, workdir, request/get/
post/put/delete (redirects are not followed), stdout(), stderr(),
log_entries() (the JSON lines of stdout), rss_kib(), stop(sig) and wait().
Every answer its request helpers receive is checked against docs/openapi.yaml
(api_contract.py): one the document does not describe fails the test.
"""

import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid
import warnings
from pathlib import Path

import pytest
import requests

# tests/interop loads this file by path, so its folder is not on sys.path there.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from api_contract import contract  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
PG_BIN = Path("/usr/lib/postgresql/15/bin")
PSQL = "/usr/bin/psql"
BINARY = Path(os.environ.get("KB_BINARY", REPO / "build" / "kelmo-brel-core"))
DB_NAME = "kelmo_brel"
DB_USER = "kelmo_user"
START_TIMEOUT = 30.0
STOP_TIMEOUT = 15.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, timeout=10.0):
    """Polls check() until it gives a true value, which is returned; gives the
    last (false) value when the time is up. For output written a moment after
    the answer, such as the access log line."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def port_open(port, host="127.0.0.1"):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


# --- PostgreSQL -------------------------------------------------------------


class Cluster:
    def __init__(self, port, host="127.0.0.1", dbname=DB_NAME, user=DB_USER):
        self.host, self.port, self.dbname, self.user = host, port, dbname, user
        # Tests look at rows as the superuser, so they may also bend rules
        # (session_replication_role and the like) the service's role may not.
        self.admin = os.environ.get("KB_TEST_PGADMIN", "postgres")
        self.datadir = None  # set only for a cluster this harness owns

    def psql_args(self):
        return [PSQL, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1",
                "-h", self.host, "-p", str(self.port),
                "-U", self.admin, "-d", self.dbname]

    def db_env(self):
        return {"DB_HOST": self.host, "DB_PORT": str(self.port),
                "DB_USER": self.user, "DB_NAME": self.dbname,
                "DB_SSLMODE": "disable"}


def _as_postgres(cmd):
    """Runs a PostgreSQL server tool; they refuse to run as root."""
    if os.geteuid() == 0:
        cmd = ["runuser", "-u", "postgres", "--"] + cmd
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def _start_cluster():
    root = Path(tempfile.mkdtemp(prefix="kb-pg-"))
    if os.geteuid() == 0:
        pw = pwd.getpwnam("postgres")
        os.chown(root, pw.pw_uid, pw.pw_gid)
    data = root / "data"
    port = free_port()
    _as_postgres([str(PG_BIN / "initdb"), "-D", str(data), "-A", "trust",
                  "-U", "postgres", "-E", "UTF8", "--no-sync"])
    _as_postgres([str(PG_BIN / "pg_ctl"), "-D", str(data), "-w",
                  "-l", str(root / "server.log"), "-o",
                  f"-p {port} -k {root} -c listen_addresses=127.0.0.1 -c fsync=off",
                  "start"])
    boot = [PSQL, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
            "-p", str(port), "-U", "postgres", "-d", "postgres"]
    subprocess.run(boot + ["-c", f"CREATE ROLE {DB_USER} LOGIN SUPERUSER"], check=True)
    subprocess.run(boot + ["-c", f"CREATE DATABASE {DB_NAME} OWNER {DB_USER}"], check=True)
    subprocess.run([str(REPO / "scripts" / "migrate.sh"), "-h", "127.0.0.1",
                    "-p", str(port), "-U", DB_USER, "-d", DB_NAME],
                   check=True, stdout=subprocess.DEVNULL)
    cluster = Cluster(port)
    cluster.datadir = data
    return cluster


def _stop_cluster(cluster):
    _as_postgres([str(PG_BIN / "pg_ctl"), "-D", str(cluster.datadir), "-m",
                  "immediate", "stop"])
    shutil.rmtree(cluster.datadir.parent, ignore_errors=True)


@pytest.fixture(scope="session")
def pg():
    port = os.environ.get("KB_TEST_PGPORT")
    if port:
        yield Cluster(int(port))
        return
    cluster = _start_cluster()
    try:
        yield cluster
    finally:
        _stop_cluster(cluster)


def run_sql(cluster, query, *params):
    """Runs one statement; $1, $2, ... are bound as quoted literals. Returns
    the rows as tuples of text, None for NULL."""
    args = cluster.psql_args() + ["-F", "\x1f", "-R", "\x1e", "-P", "null=\x01"]
    for i, value in enumerate(params, 1):
        args += ["-v", f"p{i}={value}"]
    # Highest numbers first so $1 does not eat the start of $10.
    for i in range(len(params), 0, -1):
        query = query.replace(f"${i}", f":'p{i}'")
    out = subprocess.run(args, input=query, text=True, check=True,
                         capture_output=True).stdout
    rows = [r for r in out.rstrip("\n").split("\x1e") if r != ""]
    return [tuple(None if f == "\x01" else f for f in r.split("\x1f")) for r in rows]


@pytest.fixture(scope="session")
def sql(pg):
    return lambda query, *params: run_sql(pg, query, *params)


# --- the service ------------------------------------------------------------


class Service:
    """One running kelmo-brel-core process."""

    def __init__(self, env, files=None, mode="release", prefix=(), stdout_pipe=False):
        self.root = Path(tempfile.mkdtemp(prefix="kb-svc-"))
        self.exit_expected = False
        self.workdir = self.root / "run"
        self.workdir.mkdir()
        for name, text in (files or {}).items():
            (self.workdir / name).write_text(text)
        self.port = free_port()
        # The admin listener gets a free port too, so that services started
        # side by side never meet on its default.
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(self.port),
                    "ADMIN_PORT": str(free_port()), "SERVER_MODE": mode}
        for key, value in env.items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        port_text = self.env.get("SERVER_PORT") or "8080"
        self.port = int(port_text) if port_text.isdigit() else None
        self.url = f"http://127.0.0.1:{self.port}"
        admin_text = self.env.get("ADMIN_PORT") or ""
        self.admin_port = int(admin_text) if admin_text.isdigit() else None
        self.admin_url = f"http://127.0.0.1:{self.admin_port}"
        self.secret = self.env.get("JWT_SECRET")
        self.stdout_path = self.root / "stdout.log"
        self.stderr_path = self.root / "stderr.log"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([*prefix, str(BINARY)], cwd=self.workdir,
                                         env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE if stdout_pipe else out,
                                         stderr=err)

    def wait_ready(self, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"service exited with {self.proc.returncode}:\n"
                                   f"{self.stdout()}\n{self.stderr()}")
            if port_open(self.port):
                return self
            time.sleep(0.05)
        raise RuntimeError(f"service did not listen on {self.port}:\n{self.stdout()}")

    def wait(self, timeout=START_TIMEOUT):
        """Waits for the process to end and returns its exit status."""
        self.exit_expected = True
        return self.proc.wait(timeout)

    def stop(self, sig=signal.SIGTERM):
        self.exit_expected = True
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def cleanup(self):
        # A service that ended on its own (a crash, say) keeps its logs and
        # says where they are, since its tests only see refused connections.
        if not self.exit_expected and self.proc.poll() is not None:
            tail = "\n".join(self.stderr().splitlines()[-15:])
            warnings.warn(f"service on port {self.port} ended by itself with status "
                          f"{self.proc.returncode}; logs kept in {self.root}\n{tail}")
            return
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def rss_kib(self):
        """Resident memory of the process, from /proc."""
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmRSS")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def log_entries(self):
        """The JSON lines of standard output (the process log), parsed."""
        entries = []
        for line in self.stdout().splitlines():
            if line.startswith("{"):
                try:
                    entries.append(json.loads(line))
                except ValueError:
                    pass
        return entries

    def request(self, method, path, **kw):
        """Every answer is checked against the API reference: one the
        document does not describe fails the test."""
        kw.setdefault("timeout", 30)
        kw.setdefault("allow_redirects", False)
        r = requests.request(method, self.url + path, **kw)
        contract().check(method, r.url, r.status_code, r.headers, r.content)
        return r

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, **kw):
        return self.request("POST", path, **kw)

    def put(self, path, **kw):
        return self.request("PUT", path, **kw)

    def delete(self, path, **kw):
        return self.request("DELETE", path, **kw)


def _default_env(cluster):
    env = cluster.db_env()
    env["JWT_SECRET"] = "functional-test-secret-" + uuid.uuid4().hex
    return env


@pytest.fixture
def service(pg):
    """Factory: service(env=None, mode="release", files=None, wait=True,
    prefix=(), stdout_pipe=False).

    env entries are added to (or, with the value None, removed from) a clean
    environment holding PATH, DB_* of the cluster, JWT_SECRET, SERVER_HOST
    127.0.0.1, SERVER_PORT and ADMIN_PORT (free ports) and SERVER_MODE. files are written
    into the working directory before start (for instance {".env": "..."}).
    With wait=False the caller waits (service.wait() for the exit status).
    prefix is put before the binary on its command line (prlimit, say); with
    stdout_pipe standard output is a pipe, svc.proc.stdout its reading end.
    """
    started = []

    def start(env=None, mode="release", files=None, wait=True, prefix=(), stdout_pipe=False):
        svc = Service({**_default_env(pg), **(env or {})}, files=files, mode=mode,
                      prefix=prefix, stdout_pipe=stdout_pipe)
        started.append(svc)
        return svc.wait_ready() if wait else svc

    yield start
    for svc in started:
        svc.cleanup()


@pytest.fixture(scope="session")
def api(pg):
    svc = Service(_default_env(pg))
    try:
        yield svc.wait_ready()
    finally:
        svc.cleanup()


# --- helpers ----------------------------------------------------------------


def unique_email(prefix="user"):
    return f"{prefix}-{uuid.uuid4().hex[:12]}@example.com"


def register(api, email=None, password="password123", organization_name=None,
             organization_type="warehouse"):
    """Registers a fresh organization with its admin; returns (token, body)."""
    body = {"organization_name": organization_name or f"Org {uuid.uuid4().hex[:8]}",
            "user_email": email or unique_email(),
            "user_password": password,
            "organization_type": organization_type}
    r = api.post("/api/auth/register", json=body)
    assert r.status_code == 201, r.text
    data = r.json()
    return data["token"], data


def auth_headers(token):
    return {"Authorization": f"Bearer {token}"}


class Organization:
    """A freshly registered organization: its id, its token's headers, and
    calls to the service made with them."""

    def __init__(self, api):
        token, body = register(api)
        self.api, self.id = api, body["organization"]["id"]
        self.headers = auth_headers(token)

    def call(self, method, path, **kw):
        return self.api.request(method, path, headers=self.headers, **kw)


def in_order(text, lines):
    """Whether every line occurs in text after the one before it."""
    at = 0
    for line in lines:
        at = text.find(line, at)
        if at < 0:
            return False
        at += len(line)
    return True
