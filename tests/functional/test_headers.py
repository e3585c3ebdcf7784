"""Headers every answer carries, whoever wrote it: the API's handlers, the
router, the engine refusing a request before routing, the admin listener;
and the one that keeps answers carrying a secret out of every cache."""

import socket

import pytest
import requests

from conftest import unique_email
from fault_proxy import FaultProxy

PASSWORD = "password123"


def raw_head(port, data):
    """Sends raw bytes and gives the answer's head as {lower-case name: value},
    with the status under ":status"."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(data)
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    lines = answer.split(b"\r\n\r\n", 1)[0].decode().split("\r\n")
    head = {":status": int(lines[0].split()[1])}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        head[name.strip().lower()] = value.strip()
    return head


def http_head(r):
    return {":status": r.status_code, **{k.lower(): v for k, v in r.headers.items()}}


def api_answers(svc):
    """(what, head) of one answer of each kind the API port gives."""
    email = unique_email()
    register = requests.post(svc.url + "/api/auth/register", timeout=30, json={
        "organization_name": "Headers", "user_email": email, "user_password": PASSWORD,
        "organization_type": "warehouse"})
    login = requests.post(svc.url + "/api/auth/login", timeout=30,
                          json={"email": email, "password": PASSWORD})
    token = {"Authorization": "Bearer " + login.json()["token"]}
    get = lambda path, **kw: requests.get(svc.url + path, timeout=30, allow_redirects=False, **kw)
    yield "register 201", http_head(register)
    yield "login 200", http_head(login)
    yield "wrong password 401", http_head(requests.post(
        svc.url + "/api/auth/login", timeout=30, json={"email": email, "password": "nope-nope"}))
    org = login.json()["organization"]["id"]
    post = lambda path, body: requests.post(svc.url + path, timeout=30, headers=token, json=body)
    yield "invitation 201", http_head(post(f"/api/organizations/{org}/invitations",
                                           {"email": unique_email(), "role": "viewer"}))
    yield "api key 201", http_head(post(f"/api/organizations/{org}/api-keys",
                                        {"name": "headers", "role": "viewer"}))
    yield "list 200", http_head(get("/api/items", headers=token))
    yield "bad query 400", http_head(get("/api/operations/history?since=x", headers=token))
    yield "no token 401", http_head(get("/api/items"))
    yield "health 200", http_head(get("/health"))
    yield "docs 200", http_head(get("/docs"))
    yield "document 200", http_head(get("/openapi.yaml"))
    yield "no route 404", http_head(get("/nowhere"))
    yield "slash 301", http_head(get("/api/items/"))
    port = svc.port
    yield "bad framing 400", raw_head(port, b"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: x\r\n\r\n")
    yield "body too large 413", raw_head(
        port, b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 2000000\r\n\r\n")
    yield "head too large 431", raw_head(
        port, b"GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + b"y" * 20000 + b"\r\n\r\n")
    yield "coding 501", raw_head(
        port, b"POST /api/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")


ADMIN_TOKEN = "headers-admin-token"


def admin_answers(svc, proxy):
    token = {"Authorization": "Bearer " + ADMIN_TOKEN}
    get = lambda path, headers=token: http_head(  # noqa: E731
        requests.get(svc.admin_url + path, headers=headers, timeout=10))
    yield "admin no token 401", get("/live", headers={})
    yield "live 200", get("/live")
    yield "ready 200", get("/ready")
    yield "metrics 200", get("/metrics")
    yield "admin 404", get("/api/items")
    proxy.refuse()
    proxy.cut()
    yield "ready 503", get("/ready")
    proxy.forward()


@pytest.fixture
def proxied(service, pg):
    with FaultProxy(pg.port) as proxy:
        yield service(env={"DB_PORT": str(proxy.port), "ADMIN_TOKEN": ADMIN_TOKEN}), proxy


def test_every_answer_forbids_sniffing_and_only_answers_with_a_secret_forbid_storing(proxied):
    svc, proxy = proxied
    answers = list(api_answers(svc)) + list(admin_answers(svc, proxy))
    statuses = {what: head[":status"] for what, head in answers}
    assert [w for w, status in statuses.items() if str(status) not in w] == [], statuses
    assert [what for what, head in answers
            if head.get("x-content-type-options") != "nosniff"] == []
    # A secret (a bearer token, an invitation's token, an API key) is in the
    # body of these answers only.
    no_store = [what for what, head in answers if head.get("cache-control") == "no-store"]
    assert no_store == ["register 201", "login 200", "invitation 201", "api key 201"]
