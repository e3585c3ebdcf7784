"""The change feed: GET /api/operations/events pages through an
organization's stock events in commit order, and .../events/stream follows
them as server-sent events. A reader continuing from the last position it
saw never misses an entry, whatever order concurrent changes commit in."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import uuid
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import Org, auth_headers, free_port, port_open, register, wait_for

EVENTS = "/api/operations/events"
STREAM = "/api/operations/events/stream"


class Stream:
    """One event stream read over a plain socket: the chunked body decoded
    into server-sent event messages as they arrive."""

    def __init__(self, svc, headers, query="", extra=(), rcvbuf=None):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", svc.port))
        lines = [f"GET {STREAM}{query} HTTP/1.1", "Host: test", "Accept: text/event-stream",
                 *[f"{k}: {v}" for k, v in headers.items()], *extra]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.raw = b""
        self.body = b""
        self.parsed = []
        self.ended = False  # the last chunk came
        self.closed = False  # the connection closed
        head = self._until(lambda: b"\r\n\r\n" in self.raw)
        assert head, "no answer head"
        head, self.raw = self.raw.split(b"\r\n\r\n", 1)
        status_line, *fields = head.decode().split("\r\n")
        self.status = int(status_line.split()[1])
        self.headers = {k.lower(): v for k, v in (f.split(": ", 1) for f in fields)}

    def _receive(self):
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return False
        except ConnectionError:
            data = b""
        if not data:
            self.closed = True
            return False
        self.raw += data
        return True

    def _until(self, done):
        while not done():
            if self.closed or not self._receive():
                return done()
        return True

    def _decode(self):
        while not self.ended and b"\r\n" in self.raw:
            size_line, rest = self.raw.split(b"\r\n", 1)
            size = int(size_line, 16)
            if len(rest) < size + 2:
                return
            if size == 0:
                self.ended = True
            self.body += rest[:size]
            self.raw = rest[size + 2:]
        *blocks, self.body = self.body.split(b"\n\n")
        for block in blocks:
            fields = {}
            for line in block.decode().split("\n"):
                name, _, value = line.partition(": ")
                fields[name] = value
            self.parsed.append(fields)

    def messages(self):
        """The complete messages so far, each as its fields."""
        self._decode()
        return self.parsed

    def events(self):
        return [m for m in self.messages() if "id" in m]

    def wait_events(self, count):
        """The first count events, waiting for them to arrive."""
        self._until(lambda: len(self.events()) >= count or self.ended)
        return self.events()

    def wait_end(self):
        """Reads until the answer or the connection ends."""
        self._until(lambda: (self._decode(), self.ended)[1])
        return self.ended

    def close(self):
        self.sock.close()


@pytest.fixture
def stock(api):
    return Org(api)


def stocked(org):
    return org.item(), org.location()


def pull(org, **params):
    r = org.call("GET", EVENTS, params=params)
    assert r.status_code == 200, r.text
    return r.json()


def pull_all(org, after=None):
    """Every event after `after` (from the oldest without), page by page."""
    events = []
    while True:
        page = pull(org, **({"after": after} if after else {}), limit=1000)
        events += page["events"]
        if not page["events"]:
            assert after is None or page["next"] == after
            return events, page["next"]
        after = page["next"]


def test_an_event_is_the_history_entry_with_its_position(stock):
    item, shelf = stocked(stock)
    placement = stock.place(item, shelf, 4)["id"]
    assert stock.recount(placement, 6).status_code == 200
    events, _ = pull_all(stock)
    entries = stock.entries()
    assert [{k: v for k, v in e.items() if k != "position"} for e in events] == entries
    assert [list(e)[-1] for e in events] == ["position", "position"]
    assert events[0]["position"] != events[1]["position"]


def test_pages_follow_next_to_the_end_and_stay_within_the_organization(stock, other):
    item, shelf = stocked(stock)
    for quantity in range(1, 6):
        stock.place(item, shelf, quantity)
    other_item, other_shelf = stocked(other)
    other.place(other_item, other_shelf, 9)

    first = pull(stock, limit=2)
    assert [e["quantity_after"] for e in first["events"]] == [1, 2]
    assert first["next"] == first["events"][-1]["position"]
    second = pull(stock, after=first["next"], limit=2)
    assert [e["quantity_after"] for e in second["events"]] == [3, 4]
    rest = pull(stock, after=second["next"])
    assert [e["quantity_after"] for e in rest["events"]] == [5]
    # Nothing new: the same position back.
    assert pull(stock, after=rest["next"]) == {"events": [], "next": rest["next"]}
    assert [e["quantity_after"] for e in pull(other)["events"]] == [9]


@pytest.mark.parametrize("params", [
    {"after": "x"}, {"after": "12"}, {"after": "-1-2"}, {"after": "1-"}, {"after": "01-2"},
    {"after": "1-2-3"}, {"after": " 1-2"}, {"after": "1-99999999999999999999"},
    {"limit": "0"}, {"limit": "1001"}, {"limit": "x"}, {"limit": "-1"}, {"limit": "1.5"},
])
def test_a_malformed_position_or_limit_answers_400(stock, params):
    r = stock.call("GET", EVENTS, params=params)
    assert (r.status_code, r.json()) == (400, {"error": "Invalid query parameters"})


@pytest.mark.parametrize("where", [{"query": "?after=1-x"}, {"extra": ["Last-Event-ID: 7"]}])
def test_a_stream_from_a_malformed_position_answers_400(api, stock, where):
    stream = Stream(api, stock.headers, **where)
    assert stream.status == 400
    stream.close()


def held_ledger_entry(pg, org, app):
    """A psql session holding a transaction that wrote one ledger entry of
    org; it commits when COMMIT is written to its stdin."""
    proc = subprocess.Popen(pg.psql_args() + ["-q", "-v", "ON_ERROR_STOP=1"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            env={**os.environ, "PGAPPNAME": app}, text=True)
    proc.stdin.write(
        "BEGIN;\n"
        "INSERT INTO stock_movements (organization_id, placement_id, item_id, kind,"
        " to_location_id, quantity_after, user_id, user_email)"
        f" VALUES ('{org.id}', gen_random_uuid(), gen_random_uuid(), 'placed',"
        f" gen_random_uuid(), 77, '{org.user_id}', '{org.email}');\n")
    proc.stdin.flush()
    return proc


def test_an_entry_committed_after_a_later_one_is_not_skipped(api, stock, other, pg, sql):
    # The held entry is another organization's, so that the two writers
    # share no row lock; positions are ordered across organizations all the
    # same (the instance's one poller reads them all).
    item, shelf = stocked(stock)
    _, start = pull_all(stock)
    stream = Stream(api, other.headers)
    app = "feed-hold-" + uuid.uuid4().hex[:8]
    held = held_ledger_entry(pg, other, app)
    try:
        assert wait_for(lambda: sql(
            "SELECT 1 FROM pg_stat_activity WHERE application_name = $1"
            " AND state = 'idle in transaction' AND backend_xid IS NOT NULL", app))
        stock.place(item, shelf, 5)
        # The change made through the API has committed, with the larger
        # id, but an older transaction is still open: no reader is let past it.
        assert pull(stock, after=start) == {"events": [], "next": start}
    finally:
        held.stdin.write("COMMIT;\n")
        held.stdin.close()
        assert held.wait(10) == 0
    events, _ = wait_for(lambda: (lambda got: got if got[0] else None)(pull_all(stock, start)))
    assert [e["quantity_after"] for e in events] == [5]
    held_event = stream.wait_events(1)
    assert [json.loads(e["data"])["quantity_after"] for e in held_event] == [77]
    assert json.loads(held_event[0]["data"])["id"] < events[0]["id"]
    stream.close()


def test_a_reader_polling_during_eight_writers_ends_with_exactly_the_ledger(stock):
    places = [stocked(stock) for _ in range(8)]
    writing = threading.Event()
    writing.set()
    seen = []

    def read():
        after = None
        while writing.is_set():
            page = pull(stock, **({"after": after} if after else {}), limit=50)
            seen.extend(page["events"])
            after = page["next"]
        return after

    def write(place):
        item, shelf = place
        for quantity in range(1, 6):
            placement = stock.place(item, shelf, quantity)["id"]
            assert stock.recount(placement, quantity + 10).status_code == 200

    with ThreadPoolExecutor(9) as pool:
        reader = pool.submit(read)
        for done in [pool.submit(write, place) for place in places]:
            done.result()
        writing.clear()
        after = reader.result()
    ledger = stock.entries()
    assert len(ledger) == 80
    # Committed entries become readable once every transaction older than
    # theirs has ended (other organizations' too): read on until the reader
    # has as many as the ledger, then compare.
    position = [after]

    def caught_up():
        rest, position[0] = pull_all(stock, position[0])
        seen.extend(rest)
        return len(seen) >= len(ledger)
    assert wait_for(caught_up)
    assert sorted(e["id"] for e in seen) == sorted(e["id"] for e in ledger)
    assert len({e["position"] for e in seen}) == len(seen)
    keyed = [tuple(map(int, e["position"].split("-"))) for e in seen]
    assert keyed == sorted(keyed)


def test_a_stream_carries_each_change_and_resumes_after_the_last_event_seen(api, stock):
    item, shelf = stocked(stock)
    stream = Stream(api, stock.headers)
    assert stream.status == 200
    assert stream.headers["content-type"] == "text/event-stream"
    assert stream.messages()[:1] in ([], [{"retry": "5000"}])
    placements = [stock.place(item, shelf, q)["id"] for q in (1, 2, 3)]
    first = stream.wait_events(3)
    assert [e["event"] for e in first] == ["placed"] * 3
    assert [e["id"] for e in first] == [json.loads(e["data"])["position"]
                                         for e in first]
    stream.close()

    assert stock.recount(placements[0], 11).status_code == 200
    assert stock.move(placements[1], stock.location("Bin")).status_code == 200
    resumed = Stream(api, stock.headers, extra=[f"Last-Event-ID: {first[1]['id']}"])
    assert stock.recount(placements[2], 33).status_code == 200
    events = resumed.wait_events(4)
    assert [e["event"] for e in events] == ["placed", "recounted", "moved", "recounted"]
    assert events[0]["id"] == first[2]["id"]
    assert len({e["id"] for e in events}) == 4
    # A live one after the catch-up, once.
    stock.place(item, shelf, 4)
    assert len(resumed.wait_events(5)) == 5
    resumed.close()


def test_a_change_through_another_instance_reaches_the_stream(api, stock, service):
    item, shelf = stocked(stock)
    second = service(env={"JWT_SECRET": api.secret})
    stream = Stream(api, stock.headers)
    assert stream.status == 200
    r = second.post("/api/operations/place-item", headers=stock.headers,
                    json={"item_id": item, "location_id": shelf, "quantity": 8})
    assert r.status_code == 201, r.text
    events = stream.wait_events(1)
    assert json.loads(events[0]["data"])["placement_id"] == r.json()["id"]
    stream.close()


def test_streams_beyond_the_bound_answer_503_until_one_closes(service):
    svc = service(env={"SSE_MAX_STREAMS": "2"})
    token, _ = register(svc)
    headers = auth_headers(token)
    open_ = [Stream(svc, headers), Stream(svc, headers)]
    assert [s.status for s in open_] == [200, 200]
    refused = Stream(svc, headers)
    assert refused.status == 503
    assert refused.headers["retry-after"] == "1"
    assert b'{"error":"Service busy"}' in refused.raw
    refused.close()
    open_[0].close()

    def another():
        s = Stream(svc, headers)
        s.close()
        return s.status == 200
    assert wait_for(another)
    open_[1].close()


def test_a_client_that_falls_a_mebibyte_behind_is_closed_and_resumes(api, stock, sql):
    item, shelf = stocked(stock)
    stream = Stream(api, stock.headers, rcvbuf=4096)
    witness = Stream(api, stock.headers)
    assert stream.status == witness.status == 200
    # About 6 MiB of events at once (more than the kernel holds on both sides), while the client reads nothing until
    # another stream has them all: the poller has handed them to both by then.
    sql("INSERT INTO stock_movements (organization_id, placement_id, item_id, kind,"
        " to_location_id, quantity_after, user_id, user_email)"
        " SELECT $1, gen_random_uuid(), $2, 'placed', $3, n, $4, $5"
        " FROM generate_series(1, 12000) n", stock.id, item, shelf, stock.user_id, stock.email)
    assert len(witness.wait_events(12000)) == 12000
    witness.close()
    assert stream.wait_end()
    got = stream.events()
    assert 0 < len(got) < 12000
    resumed = Stream(api, stock.headers, extra=[f"Last-Event-ID: {got[-1]['id']}"])
    rest = resumed.wait_events(12000 - len(got))
    assert len(rest) == 12000 - len(got)
    assert len({e["id"] for e in got + rest}) == 12000
    resumed.close()
    stream.close()


def test_the_header_and_idle_time_outs_leave_a_stream_open(service):
    svc = service(env={"SERVER_HEADER_TIMEOUT": "1", "SERVER_IDLE_TIMEOUT": "1",
                       "SERVER_READ_TIMEOUT": "1"})
    org = Org(svc)
    item, shelf = stocked(org)
    stream = Stream(svc, org.headers)
    # Longer than every time-out above, with nothing sent on the stream.
    stream.sock.settimeout(2.5)
    assert not stream._receive() and not stream.closed
    stream.sock.settimeout(10)
    org.place(item, shelf, 1)
    assert len(stream.wait_events(1)) == 1
    stream.close()


def test_a_stream_ends_at_the_start_of_a_shutdown(service):
    svc = service(env={"SERVER_DRAIN_TIMEOUT": "30"})
    token, _ = register(svc)
    stream = Stream(svc, auth_headers(token))
    assert stream.status == 200
    svc.proc.send_signal(signal.SIGTERM)
    assert stream.wait_end()
    assert svc.wait(10) == 0
    stream.close()


PGBOUNCER = shutil.which("pgbouncer") or "/usr/sbin/pgbouncer"


@pytest.fixture
def bouncer(pg):
    """PgBouncer in transaction pooling in front of the test cluster: its port."""
    work = tempfile.mkdtemp(prefix="kb-bouncer-")
    port = free_port()
    with open(os.path.join(work, "pgbouncer.ini"), "w") as ini:
        ini.write(f"[databases]\n{pg.dbname} = host={pg.host} port={pg.port} dbname={pg.dbname}"
                  " datestyle=ISO\n[pgbouncer]\nlisten_addr = 127.0.0.1\n"
                  f"listen_port = {port}\nunix_socket_dir =\nauth_type = trust\n"
                  f"auth_file = {work}/users.txt\npool_mode = transaction\n"
                  "ignore_startup_parameters = options,extra_float_digits\n")
    with open(os.path.join(work, "users.txt"), "w") as users:
        users.write(f'"{pg.user}" ""\n')
    prefix = []
    if os.geteuid() == 0:  # PgBouncer refuses to run as root
        shutil.chown(work, "postgres")
        prefix = ["setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups", "--"]
    proc = subprocess.Popen([*prefix, PGBOUNCER, "-q", os.path.join(work, "pgbouncer.ini")],
                            cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: port_open(port)), "PgBouncer did not start"
        yield port
    finally:
        proc.terminate()
        proc.wait(10)
        shutil.rmtree(work, ignore_errors=True)


@pytest.mark.skipif(not os.access(PGBOUNCER, os.X_OK), reason="pgbouncer is not installed")
def test_streams_work_behind_pgbouncer_in_transaction_pooling(service, bouncer):
    env = {"DB_PORT": str(bouncer), "DB_PREPARED_STATEMENTS": "off"}
    first = service(env=env)
    second = service(env={**env, "JWT_SECRET": first.secret})
    org = Org(first)
    item, shelf = stocked(org)
    stream = Stream(first, org.headers)
    assert stream.status == 200
    placement = second.post("/api/operations/place-item", headers=org.headers,
                            json={"item_id": item, "location_id": shelf, "quantity": 2}).json()
    assert json.loads(stream.wait_events(1)[0]["data"])["placement_id"] == placement["id"]
    assert [e["placement_id"] for e in pull(org)["events"]] == [placement["id"]]
    stream.close()
