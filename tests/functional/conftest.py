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
  @requires_disposable_host  skips a test that takes fixed ports (8080, 5432)
           or changes the system unless KB_TEST_DISPOSABLE_HOST=1

A started service answers on its API port and, when the harness gave it an
admin port (ADMIN_PORT, set by default), on that one too.

A Service has url, port, secret (its JWT_SECRET), env, workdir, request/get/
post/put/delete (redirects are not followed), stdout(), stderr(),
log_entries() (the JSON lines of stdout), rss_kib(), stop(sig) and wait().
Every answer its request helpers receive is checked against docs/openapi.yaml
(api_contract.py): one the document does not describe fails the test.

Against a sanitizer build (scripts/test.sh, scripts/tsan.sh) the sanitizers'
*_OPTIONS variables reach every service, and a sanitizer report on a
service's standard error fails the test that started it, at teardown.

With KB_TEST_LOAD=<clients> one more service runs for the whole session
under that many concurrent clients (scripts/tsan.sh uses it) and is shut
down while they are still sending; its reports fail the last test.
"""

import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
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


def sanitizer_build(binary=None):
    """True when the binary links a sanitizer runtime (AddressSanitizer or
    ThreadSanitizer), whose allocators and stacks make resident memory and
    stack depth say nothing about what the service itself needs."""
    with open(binary or BINARY, "rb") as f:
        image = f.read()
    return b"libasan.so" in image or b"libtsan.so" in image
DB_NAME = "kelmo_brel"
DB_USER = "kelmo_user"
START_TIMEOUT = 30.0
STOP_TIMEOUT = 15.0
# Passed through to every service so that a sanitizer build runs as the test
# command configured it.
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
# The first line of every report of AddressSanitizer, LeakSanitizer,
# ThreadSanitizer and UndefinedBehaviorSanitizer.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                   "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer", "runtime error:")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


_sanitized = None


def default_wait():
    """Seconds a wait_for gives by default: 10, three times that for a
    sanitizer build, whose requests under a loaded machine (the TSan stage
    runs a second service under load on the same cores) can take longer than
    10 s to reach their statements."""
    global _sanitized
    if _sanitized is None:
        _sanitized = BINARY.exists() and sanitizer_build()
    return 30.0 if _sanitized else 10.0


def wait_for(check, timeout=None):
    """Polls check() until it gives a true value, which is returned; gives the
    last (false) value when the time is up (default_wait() unless given). For
    output written a moment after the answer, such as the access log line."""
    deadline = time.monotonic() + (default_wait() if timeout is None else timeout)
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


ROUTE_LINE = re.compile(r"\b(GET|POST|PUT|DELETE|PATCH)\s+(/\S*)\s+--> ")


def registered_routes(svc):
    """{(method, path template)} of a service started in debug mode, which
    lists every route it registers at start-up."""
    return set(wait_for(lambda: ROUTE_LINE.findall(svc.stdout())))


def port_open(port, host="127.0.0.1"):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


def connectable(host, port):
    """Whether a TCP connection to host:port (a name, IPv4 or IPv6
    address) is accepted; a wildcard address is reached over loopback."""
    host = {"": "127.0.0.1", "0.0.0.0": "127.0.0.1", "::": "::1", "[::]": "::1"}.get(host, host)
    try:
        with socket.create_connection((host.strip("[]"), port), timeout=0.5):
            return True
    except OSError:
        return False


# Tests that take fixed ports (8080, 5432) or install into the system run only
# where nothing else can be disturbed by that: CI's throwaway machine says so.
requires_disposable_host = pytest.mark.skipif(
    os.environ.get("KB_TEST_DISPOSABLE_HOST") != "1",
    reason="takes fixed ports or changes the system: set KB_TEST_DISPOSABLE_HOST=1 on a "
           "machine where that is safe")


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


# Put before a statement that changes placements without their ledger
# entries (bulk data for a test): the database refuses such a change unless
# the tables' owner or a superuser opts out for the session.
UNRECORDED = "SET kelmo.unrecorded_placements = 'allowed';\n"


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
        for key in SANITIZER_OPTIONS:
            if key in os.environ:
                self.env[key] = os.environ[key]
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
        # ADMIN_HOST's default is loopback.
        self.admin_host = self.env.get("ADMIN_HOST") or "127.0.0.1"
        self.secret = self.env.get("JWT_SECRET")
        self.stdout_path = self.root / "stdout.log"
        self.stderr_path = self.root / "stderr.log"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([*prefix, str(BINARY)], cwd=self.workdir,
                                         env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE if stdout_pipe else out,
                                         stderr=err)

    def wait_ready(self, timeout=START_TIMEOUT):
        """Waits until the API port accepts connections and, when an admin
        port was given in the environment, the admin port too: the service
        opens the admin listener after the API one, so a test reading /live
        or /metrics at once would otherwise meet a refused connection. Only
        a plain connect is made on each (no request), so that no access log
        line of the harness's own shows up in what tests read. With
        ADMIN_PORT unset or 0 nothing is expected there: a default port that
        is taken leaves the service without the listener."""
        deadline = time.monotonic() + timeout
        pending = [("API", "127.0.0.1", self.port)]
        if self.admin_port:
            pending.append(("admin", self.admin_host, self.admin_port))
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"service exited with {self.proc.returncode}:\n"
                                   f"{self.stdout()}\n{self.stderr()}")
            while pending and connectable(*pending[0][1:]):
                pending.pop(0)
            if not pending:
                return self
            time.sleep(0.05)
        missing = ", ".join(f"{name} port {host}:{port}" for name, host, port in pending)
        raise RuntimeError(f"service did not listen within {timeout:.0f}s on {missing}:\n"
                           f"{self.stdout()}\n{self.stderr()[-3000:]}")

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
            self.check_sanitizer_reports()
            return
        self.stop()
        self.check_sanitizer_reports()
        shutil.rmtree(self.root, ignore_errors=True)

    def check_sanitizer_reports(self):
        """Fails (keeping the logs) when a sanitizer reported anything. Runs
        after the process ended, so reports written at exit (leaks) count."""
        lines = self.stderr().splitlines()
        found = [i for i, line in enumerate(lines)
                 if any(mark in line for mark in SANITIZER_MARKS)]
        if found:
            report = "\n".join(lines[found[0]:found[0] + 40])
            pytest.fail(f"sanitizer report from the service on port {self.port} "
                        f"(logs kept in {self.root}):\n{report}", pytrace=False)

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
    failures = []
    for svc in started:
        try:
            svc.cleanup()
        except pytest.fail.Exception as failure:
            failures.append(str(failure))
    if failures:
        pytest.fail("\n".join(failures), pytrace=False)


@pytest.fixture(scope="session")
def api(pg):
    svc = Service(_default_env(pg))
    try:
        yield svc.wait_ready()
    finally:
        svc.cleanup()


@pytest.fixture
def org(api):
    """A fresh organization with its admin's token on the shared service."""
    return Org(api)


@pytest.fixture
def other(api):
    """A second organization, whose rows the first must never see."""
    return Org(api)


class BackgroundLoad:
    """Clients that keep one service busy from several threads at once, with
    every kind of request and with clients that leave mid-request, so that
    the service's threads meet as they do in production."""

    def __init__(self, svc, clients):
        self.svc, self.done = svc, threading.Event()
        self.requests = 0
        self.threads = [threading.Thread(target=self.client, args=(i,), daemon=True)
                        for i in range(clients)]
        for t in self.threads:
            t.start()

    def client(self, number):
        http = requests.Session()
        url = self.svc.url
        while not self.done.is_set():
            try:
                token, _ = register(self.svc)
                headers = auth_headers(token)
                break
            except (requests.RequestException, AssertionError):
                time.sleep(0.1)
        for round_ in range(1_000_000):
            if self.done.is_set():
                return
            try:
                location = http.post(url + "/api/locations", headers=headers, timeout=10,
                                     json={"name": "Shelf", "address": "Hall",
                                           "type": "shelf", "coordinates": {"x": round_}})
                item = http.post(url + "/api/items", headers=headers, timeout=10,
                                 json={"name": f"Bolt {round_}", "category": "hardware"})
                if location.ok and item.ok:
                    http.post(url + "/api/operations/place-item", headers=headers, timeout=10,
                              json={"item_id": item.json()["id"],
                                    "location_id": location.json()["id"], "quantity": 2})
                http.get(url + "/api/operations/search?q=Bolt", headers=headers, timeout=10)
                http.get(url + "/api/items", headers=headers, timeout=10)
                http.get(url + "/health", timeout=10)
                if round_ % 5 == number % 5:
                    self.leave_mid_request()
                self.requests += 6
            except requests.RequestException:
                time.sleep(0.05)  # the service is going down, or busy

    def leave_mid_request(self):
        """A login whose client goes away before the answer, and a request
        cut off inside its headers."""
        body = b'{"email":"nobody@example.com","password":"password123"}'
        for data in (b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: %d\r\n\r\n%s"
                     % (len(body), body), b"GET /api/items HTTP/1.1\r\nHo"):
            with socket.create_connection(("127.0.0.1", self.svc.port), timeout=5) as s:
                s.sendall(data)

    def stop(self):
        """Shuts the service down while the clients are still sending, then
        stops them and checks the service's reports."""
        try:
            self.svc.stop()
        finally:
            self.done.set()
            for t in self.threads:
                t.join(30)
        self.svc.check_sanitizer_reports()
        shutil.rmtree(self.svc.root, ignore_errors=True)


@pytest.fixture(scope="session", autouse=True)
def background_load(pg):
    clients = int(os.environ.get("KB_TEST_LOAD") or 0)
    if clients <= 0:
        yield None
        return
    load = BackgroundLoad(Service(_default_env(pg)).wait_ready(), clients)
    yield load
    load.stop()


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


class Org:
    """A freshly registered organization: its id, its admin user, its token's
    headers, and the calls to the service made with them. Every test makes
    its own, so tests never collide."""

    def __init__(self, api):
        token, body = register(api)
        self.api, self.id = api, body["organization"]["id"]
        self.user_id, self.email = body["user"]["id"], body["user"]["email"]
        self.headers = auth_headers(token)

    def call(self, method, path, **kw):
        return self.api.request(method, path, headers=self.headers, **kw)

    # --- items and locations: the created record, or only its id ---------

    def create_item(self, name="Bolt", **fields):
        r = self.call("POST", "/api/items", json={"name": name, **fields})
        assert r.status_code == 201, r.text
        return r.json()

    def create_location(self, name="Shelf", **fields):
        body = {"name": name, "address": "Dock 1", "type": "shelf", **fields}
        r = self.call("POST", "/api/locations", json=body)
        assert r.status_code == 201, r.text
        return r.json()

    def item(self, name="Bolt", description="", category=""):
        return self.create_item(name, description=description, category=category)["id"]

    def location(self, name="Shelf", address="Dock 1", type_="shelf", coordinates=None):
        extra = {} if coordinates is None else {"coordinates": coordinates}
        return self.create_location(name, address=address, type=type_, **extra)["id"]

    def names(self, path, **kw):
        """The names of a list answer in its order; None for the null list."""
        r = self.call("GET", path, **kw)
        assert r.status_code == 200, r.text
        assert r.headers["Content-Type"] == "application/json; charset=utf-8"
        return None if r.json() is None else [record["name"] for record in r.json()]

    # --- stock ---------------------------------------------------------------

    def place(self, item_id, location_id, quantity=1):
        """The new placement."""
        r = self.call("POST", "/api/operations/place-item",
                      json={"item_id": item_id, "location_id": location_id, "quantity": quantity})
        assert r.status_code == 201, r.text
        return r.json()

    def move(self, placement_id, location_id):
        return self.call("POST", f"/api/operations/move-item/{placement_id}",
                         json={"new_location_id": location_id})

    def recount(self, placement_id, quantity):
        return self.call("PUT", f"/api/operations/placements/{placement_id}/quantity",
                         json={"quantity": quantity})

    def placements_of_item(self, item_id):
        r = self.call("GET", f"/api/operations/items/{item_id}/placements")
        assert r.status_code == 200, r.text
        return r.json()

    def search(self, **params):
        return self.call("GET", "/api/operations/search", params=params)

    def history(self, **params):
        r = self.call("GET", "/api/operations/history", params=params)
        assert r.status_code == 200, r.text
        return r.json()

    def entries(self, **params):
        """Every matching ledger entry, oldest first, read a largest page at a
        time along the Link cursor."""
        pages = follow_links(self, "/api/operations/history", {"page_size": 1000, **params})
        return list(reversed([e for page in pages for e in page["items"] or []]))


def follow_links(org, path, params):
    """Every page of a paged answer from the one `params` asks for, following
    each Link rel="next" to the end: the bodies in order. Each Link names the
    route itself, relative to the service, with the request's parameters but
    the page and one cursor; the last page has none."""
    pages, target = [], path + "?" + urllib.parse.urlencode(params)
    while True:
        r = org.call("GET", target)
        assert r.status_code == 200, r.text
        pages.append(r.json())
        link = r.headers.get("Link")
        if link is None:
            return pages
        found = re.fullmatch(r'<([^>]*)>; rel="next"', link)
        assert found, link
        target = found.group(1)
        parts = urllib.parse.urlsplit(target)
        assert (parts.scheme, parts.netloc, parts.path) == ("", "", path), link
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        assert len(query.pop("after")) == 1, link
        assert query == {k: [str(v)] for k, v in params.items() if k != "page"}, link
        assert len(pages) <= 100000


def in_order(text, lines):
    """Whether every line occurs in text after the one before it."""
    at = 0
    for line in lines:
        at = text.find(line, at)
        if at < 0:
            return False
        at += len(line)
    return True
