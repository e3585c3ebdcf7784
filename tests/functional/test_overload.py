"""Hostile request bodies and login floods: nesting deep enough to exhaust a
thread's stack, and more password hashing than the service can do at once."""

import json
import os
import socket
import stat

import pytest

import conftest
from conftest import auth_headers, register, unique_email, wait_for
from test_admin import PREFIX, Scrape, requests_total
from test_robustness import LockHolder

# Every thread of the process gets this stack (in KiB): small enough that a
# walk over a few thousand levels of nesting would overflow it.
SMALL_STACK_KIB = 256
DEEP = 10_000


def nested(levels):
    """{"a": {"a": ... {} ...}} with levels objects in all."""
    return '{"a":' * (levels - 1) + "{}" + "}" * (levels - 1)


def small_stack_binary(tmp_path):
    # A sanitizer's own frames need more stack than the service does: under
    # one the service runs with its usual stack, and the answers are checked.
    if conftest.sanitizer_build():
        return conftest.BINARY
    wrapper = tmp_path / "small-stack"
    wrapper.write_text(f"#!/bin/sh\nulimit -s {SMALL_STACK_KIB}\nexec '{conftest.BINARY}'\n")
    wrapper.chmod(wrapper.stat().st_mode | stat.S_IXUSR)
    return wrapper


def test_deeply_nested_coordinates_are_refused_and_the_service_stays_up(
        service, tmp_path, monkeypatch):
    monkeypatch.setattr(conftest, "BINARY", small_stack_binary(tmp_path))
    svc = service()
    token, _ = register(svc)
    body = '{"name":"Deep","type":"warehouse","coordinates":' + nested(DEEP) + "}"
    r = svc.post("/api/locations", data=body, headers={**auth_headers(token),
                                                       "Content-Type": "application/json"})
    assert r.status_code == 400, r.text
    assert r.json() == {"error": "Invalid request body"}
    assert svc.proc.poll() is None
    assert svc.get("/health").status_code == 200


def test_stored_coordinates_deeper_than_accepted_are_read_without_crashing(
        service, sql, tmp_path, monkeypatch):
    # Rows written before nesting was bounded, or by hand, may be deeper than
    # any body is allowed to be: reading them fails that one read only.
    monkeypatch.setattr(conftest, "BINARY", small_stack_binary(tmp_path))
    svc = service()
    token, _ = register(svc)
    headers = auth_headers(token)
    r = svc.post("/api/locations", json={"name": "Deep", "address": "Dock 1", "type": "shelf"}, headers=headers)
    assert r.status_code == 201, r.text
    location = r.json()["id"]
    sql("UPDATE storage_locations SET coordinates = $1::jsonb WHERE id = $2", nested(DEEP),
        location)
    assert svc.get(f"/api/locations/{location}", headers=headers).status_code == 404
    assert svc.get("/api/locations", headers=headers).status_code == 500
    assert svc.proc.poll() is None
    assert svc.get("/health").status_code == 200


# --- password hashing under a flood of logins and registrations -----------

PASSWORD = "password123"


def post_json(path, value):
    body = json.dumps(value).encode()
    return (b"POST " + path.encode() + b" HTTP/1.1\r\nHost: t\r\n"
            b"Content-Type: application/json\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def login_request(email):
    return post_json("/api/auth/login", {"email": email, "password": PASSWORD})


def register_request(_):
    return post_json("/api/auth/register", {
        "organization_name": "Flood", "user_email": unique_email(), "user_password": PASSWORD,
        "organization_type": "warehouse"})


def read_response(sock):
    """(status, headers with lowercase names, body) of one answer."""
    reader = sock.makefile("rb")
    status = int(reader.readline().split()[1])
    headers = {}
    while (line := reader.readline()) not in (b"\r\n", b""):
        name, _, value = line.decode().partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, reader.read(int(headers.get("content-length", "0")))


def send_requests(svc, count, make_request, email):
    """count connections, each with one request sent and not yet answered."""
    socks = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", svc.port), timeout=60)
        sock.sendall(make_request(email))
        socks.append(sock)
    return socks


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.parametrize("make_request, success", [(login_request, 200),
                                                   (register_request, 201)])
def test_hashing_beyond_its_bound_is_answered_busy(service, make_request, success):
    svc = service(env={"PASSWORD_HASH_QUEUE": "2"})
    email = unique_email()
    register(svc, email=email, password=PASSWORD)

    socks = send_requests(svc, 40, make_request, email)
    answers = []
    for sock in socks:
        answers.append(read_response(sock))
        sock.close()

    busy = [a for a in answers if a[0] == 503]
    assert busy, "every password was hashed at once"
    for status, headers, body in answers:
        if status == 503:
            assert headers.get("retry-after") == "1"
            assert json.loads(body) == {"error": "Service busy"}
        else:
            assert status == success, body
    # Once the burst is over, a genuine login is served.
    r = svc.post("/api/auth/login", json={"email": email, "password": PASSWORD})
    assert r.status_code == 200, r.text


def hashing_state(svc, answered_before):
    """(queued, running, logins answered 200 since answered_before): a
    login's password check is queued, then running, then answered."""
    scrape = Scrape(svc)
    jobs = PREFIX + "password_hashing_jobs"
    return (scrape.value(jobs, state="queued"), scrape.value(jobs, state="running"),
            logins_answered(scrape) - answered_before)


def logins_answered(scrape):
    return requests_total(scrape, "POST", "/api/auth/login", 200)


def test_logins_whose_clients_leave_are_not_hashed(service):
    # The bound is out of the way: only the departures keep the work down.
    count = 500
    svc = service(env={"PASSWORD_HASH_QUEUE": str(count * 2)})
    email = unique_email()
    register(svc, email=email, password=PASSWORD)

    # What one login costs the process, measured on the spot.
    start = cpu_seconds(svc.proc.pid)
    samples = 10
    for _ in range(samples):
        assert svc.post("/api/auth/login", json={"email": email, "password": PASSWORD}).ok
    per_login = (cpu_seconds(svc.proc.pid) - start) / samples

    answered_before = logins_answered(Scrape(svc))
    start = cpu_seconds(svc.proc.pid)
    socks = send_requests(svc, count, login_request, email)
    # The clients leave once every login has found its user and its check
    # is in the queue (or done): a departure is then seen by the queue itself
    # however slowly the service got there, and what is still queued at that
    # moment is what the departures must spare.
    def all_checks_arrived():
        state = hashing_state(svc, answered_before)
        return state if sum(state) >= count else None
    arrived = wait_for(all_checks_arrived, timeout=120)
    assert arrived, ("the logins never all reached the hashing queue",
                     hashing_state(svc, answered_before))
    waiting = arrived[0]
    for sock in socks:
        sock.close()
    # Every login has ended (hashed and answered, or dropped) once none is
    # in flight; the queue is then empty.
    assert wait_for(lambda: Scrape(svc).value(PREFIX + "http_requests_in_flight") == 0,
                    timeout=300), hashing_state(svc, answered_before)
    queued, running, hashed = hashing_state(svc, answered_before)
    assert (queued, running) == (0, 0)
    spent = cpu_seconds(svc.proc.pid) - start

    # Those not waiting any more when the clients left (running or done) were
    # rightly hashed; of those waiting, fewer than half may have been, the
    # few begun before the service read the departures among them.
    begun = count - waiting
    if waiting < count // 2:
        # A build whose request path is slow beside the uninstrumented hashing
        # (ThreadSanitizer) hashes each login as it arrives: nothing queues,
        # so nothing is left for a departure to spare.
        pytest.skip(f"the hashing kept up with the logins on this build: {arrived}")
    assert hashed < begun + waiting // 2, (hashed, arrived)
    # The process's own time says the same, whatever the answers say.
    assert spent < (begun + waiting / 2) * per_login, (spent, per_login, arrived)
    # A genuine login is served afterwards.
    r = svc.post("/api/auth/login", json={"email": email, "password": PASSWORD})
    assert r.status_code == 200, r.text


# A lookup that goes out on a pipelined connection behind another runs to its
# end however its client leaves (only a statement running alone is cancelled
# on the server), so the login reaches the hashing queue with its client long
# gone: the departure, signalled before the check was queued, must still keep
# the check from running.
def test_logins_whose_clients_leave_during_the_user_look_up_are_not_hashed(service, pg, sql):
    count = 20
    # One core: one I/O thread and one pool, whose only connection takes the
    # first lookups into its pipeline; a table lock holds them there.
    svc = service(env={"DB_MAX_CONNS": "1", "DB_PIPELINE_DEPTH": "8",
                       "PASSWORD_HASH_QUEUE": str(count * 2)}, prefix=("taskset", "-c", "0"))
    email = unique_email()
    register(svc, email=email, password=PASSWORD)
    answered_before = logins_answered(Scrape(svc))
    lock = LockHolder(pg, sql, "LOCK TABLE users IN ACCESS EXCLUSIVE MODE")
    try:
        socks = send_requests(svc, count, login_request, email)

        def lookups_held():
            scrape = Scrape(svc)
            sent = scrape.value(PREFIX + "db_pool_pipelined_statements")
            waiting = scrape.value(PREFIX + "db_pool_waiting_statements")
            return (sent, waiting) if sent + waiting == count else None
        held = wait_for(lookups_held, timeout=60)
        assert held, "the lookups were not all held by the lock"
        if held[0] < 2:
            # A slow build reads the logins one by one: each finds the first
            # lookup stalled behind the lock and waits for the connection
            # instead of going out behind it, the path this test is for.
            pytest.skip(f"no lookup went out behind the first one on this build: {held}")
        for sock in socks:
            sock.close()
        # The lookups still waiting for the connection are dropped as their
        # clients' departures are read, in the order the clients left; the
        # pipelined ones left first. An answer on the one I/O thread then
        # comes after every departure was read.
        assert wait_for(lambda: Scrape(svc).value(PREFIX + "db_pool_waiting_statements") == 0,
                        timeout=60), "the waiting lookups were kept"
        assert svc.get("/health").status_code == 200
    finally:
        lock.release()
    assert wait_for(lambda: Scrape(svc).value(PREFIX + "http_requests_in_flight") == 0,
                    timeout=120), hashing_state(svc, answered_before)
    queued, running, hashed = hashing_state(svc, answered_before)
    assert hashed == 0, (f"{hashed:.0f} of {count} logins hashed after their clients left; "
                         f"lookups held (pipelined, waiting): {held}")
    r = svc.post("/api/auth/login", json={"email": email, "password": PASSWORD})
    assert r.status_code == 200, r.text
