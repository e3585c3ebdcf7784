"""Webhooks: subscriptions to the ledger, and their signed deliveries to a
receiver on loopback (which the services here are allowed to call)."""

import base64
import json
import re
import subprocess
import threading
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from conftest import BINARY, REPO, Cluster, Org, run_sql, wait_for

EVERY_KIND = ["placed", "moved", "recounted", "removed"]


class Receiver:
    """An HTTP server on loopback that records every POST (its headers and
    body) and answers each with the status `answer(request_number)` gives."""

    def __init__(self, answer=lambda n: 200):
        self.answer = answer
        self.requests = []
        self.changed = threading.Condition()
        receiver = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                with receiver.changed:
                    status = receiver.answer(len(receiver.requests))
                    receiver.requests.append(
                        {"headers": {k.lower(): v for k, v in self.headers.items()},
                         "body": body, "status": status})
                    receiver.changed.notify_all()
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/hook"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_for(self, check, timeout=15):
        """Waits until check(requests) holds; the requests then."""
        with self.changed:
            assert self.changed.wait_for(lambda: check(self.requests), timeout), self.requests
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def receiver():
    made = []

    def make(answer=lambda n: 200):
        made.append(Receiver(answer))
        return made[-1]

    yield make
    for r in made:
        r.close()


@pytest.fixture(scope="module")
def hooks_db(pg):
    """A database of these tests' own: every instance on a database delivers
    its webhooks, and the other tests' services may not call loopback."""
    name = "kb_webhooks_" + uuid.uuid4().hex[:8]
    admin = Cluster(pg.port, pg.host, dbname=pg.dbname)
    run_sql(admin, f"CREATE DATABASE {name}")
    db = Cluster(pg.port, pg.host, dbname=name, user=pg.user)
    migrating = {**db.db_env(), "DB_MIGRATE_USER": pg.admin, "PATH": "/usr/bin:/bin"}
    subprocess.run([str(BINARY), "migrate"], env=migrating, check=True, capture_output=True)
    run_sql(db, f"GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO {pg.user}")
    yield db
    run_sql(admin, f"DROP DATABASE {name} WITH (FORCE)")


@pytest.fixture
def hooks_env(hooks_db):
    """Settings of a service on that database that may call loopback,
    retrying after a second."""
    return {**hooks_db.db_env(), "WEBHOOK_ALLOW_PRIVATE": "true", "WEBHOOK_RETRY_SECONDS": "1"}


@pytest.fixture
def hooks(service, hooks_env):
    return service(env=hooks_env)


@pytest.fixture
def hooks_sql(hooks_db):
    return lambda query, *params: run_sql(hooks_db, query, *params)


def subscribe(org, url, kinds=None):
    body = {"url": url} if kinds is None else {"url": url, "kinds": kinds}
    r = org.call("POST", f"/api/organizations/{org.id}/webhooks", json=body)
    assert r.status_code == 201, r.text
    assert r.headers["Cache-Control"] == "no-store"
    return r.json()


def readme_verifier():
    """The receiver's signature check as the README shows it."""
    text = (REPO / "README.md").read_text()
    section = text[text.index("## Webhooks"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    scope = {}
    exec(code, scope)
    return scope["verified"]


def verify(secret, request):
    return readme_verifier()(secret, request["headers"], request["body"])


def deliveries(org, webhook_id):
    r = org.call("GET", f"/api/organizations/{org.id}/webhooks/{webhook_id}/deliveries")
    assert r.status_code == 200, r.text
    return r.json()


def test_every_event_arrives_once_signed_as_its_history_entry(hooks, receiver, hooks_sql):
    org, other = Org(hooks), Org(hooks)
    every, moves = receiver(), receiver()
    hook = subscribe(org, every.url)
    assert hook["kinds"] is None and hook["url"] == every.url
    assert hook["secret"].startswith("whsec_") and len(base64.b64decode(hook["secret"][6:])) == 32
    moving = subscribe(org, moves.url, kinds=["moved"])
    assert moving["kinds"] == ["moved"]
    subscribe(other, every.url)  # were org's events its too, each would come twice

    shelf, bin_ = org.location("Shelf"), org.location("Bin")
    placement = org.place(org.item(), shelf, 5)
    assert org.move(placement["id"], bin_).status_code == 200
    assert org.recount(placement["id"], 7).status_code == 200
    assert org.call("DELETE", f"/api/operations/placements/{placement['id']}").status_code == 204

    got = every.wait_for(lambda rs: len(rs) >= 4)
    entries = {str(e["id"]): e for e in org.entries()}
    assert len(entries) == 4
    events = []
    for request in got:
        assert request["headers"]["content-type"] == "application/json"
        assert verify(hook["secret"], request)
        event = json.loads(request["body"])
        assert request["headers"]["webhook-id"] == event["position"]
        position = event.pop("position")
        assert position.split("-")[1] == str(event["id"])
        assert event == entries[str(event["id"])]
        events.append(event["kind"])
    assert sorted(events) == sorted(EVERY_KIND)  # each once
    only_moves = moves.wait_for(lambda rs: len(rs) >= 1)
    assert [json.loads(r["body"])["kind"] for r in only_moves] == ["moved"]

    # The attempts are listed, newest first; the list never shows a secret,
    # and another organization reaches none of them. Each is recorded once its
    # answer is in, so the last may come a moment after the receiver saw it.
    assert wait_for(lambda: len(deliveries(org, hook["id"])) == 4)
    attempts = deliveries(org, hook["id"])
    assert [a["status_code"] for a in attempts] == [200] * 4
    assert {a["position"] for a in attempts} == {json.loads(r["body"])["position"] for r in got}
    listed = org.call("GET", f"/api/organizations/{org.id}/webhooks").json()
    assert [h["id"] for h in listed] == [hook["id"], moving["id"]]
    assert all("secret" not in h for h in listed)
    foreign = f"/api/organizations/{other.id}/webhooks/{hook['id']}"
    assert other.call("DELETE", foreign).status_code == 404
    assert other.call("GET", foreign + "/deliveries").status_code == 404
    # A success ends each delivery: nothing stays owed, nothing comes twice.
    assert wait_for(lambda: hooks_sql("SELECT count(*) FROM webhook_deliveries "
                                      "WHERE organization_id = $1", org.id) == [("0",)])
    assert len(every.requests) == 4 and len(moves.requests) == 1

    assert org.call("DELETE", f"/api/organizations/{org.id}/webhooks/{hook['id']}").status_code == 204
    assert deliveries_status(org, hook["id"]) == 404


def deliveries_status(org, webhook_id):
    return org.call("GET", f"/api/organizations/{org.id}/webhooks/{webhook_id}/deliveries").status_code


def test_failures_are_retried_and_a_restart_loses_nothing(service, receiver, hooks_env, hooks_sql):
    env = {**hooks_env, "JWT_SECRET": "webhook-restart-secret"}
    first = service(env=env)
    org = Org(first)
    accepting = threading.Event()
    r = receiver(lambda n: 200 if accepting.is_set() else 503)
    hook = subscribe(org, r.url)
    org.place(org.item(), org.location(), 3)

    # Refused, then the service stops while the delivery waits for its
    # retry, which the next instance makes.
    refused = r.wait_for(lambda rs: len(rs) >= 1)
    first.stop()
    accepting.set()
    second = service(env=env)
    got = r.wait_for(lambda rs: rs[-1]["status"] == 200)
    assert {q["headers"]["webhook-id"] for q in got} == {refused[0]["headers"]["webhook-id"]}
    assert verify(hook["secret"], got[-1])
    org.api = second
    # The success is recorded once its answer is in, a moment after the
    # receiver saw it.
    assert wait_for(lambda: hooks_sql("SELECT count(*) FROM webhook_deliveries "
                                      "WHERE webhook_id = $1", hook["id"]) == [("0",)])
    statuses = [a["status_code"] for a in deliveries(org, hook["id"])]
    assert statuses[0] == 200 and set(statuses[1:]) == {503}


def test_a_delivery_is_given_up_a_day_after_its_event(hooks, receiver, hooks_sql):
    org = Org(hooks)
    r = receiver(lambda n: 500)
    hook = subscribe(org, r.url)
    org.place(org.item(), org.location(), 1)
    r.wait_for(lambda rs: len(rs) >= 1)
    hooks_sql("UPDATE webhook_deliveries SET created_at = created_at - interval '24 hours' "
              "WHERE webhook_id = $1", hook["id"])
    r.wait_for(lambda rs: len(rs) >= 2)
    assert wait_for(lambda: hooks_sql("SELECT failed_at IS NOT NULL FROM webhook_deliveries "
                                      "WHERE webhook_id = $1", hook["id"]) == [("t",)])


@pytest.mark.parametrize("url", [
    "http://127.0.0.1:9/hook", "http://localhost/hook", "http://[::1]/", "http://10.1.2.3/",
    "http://172.16.0.1/", "http://192.168.1.1/", "http://169.254.169.254/latest/meta-data",
    "http://[fe80::1]/", "http://[fd00::1]/", "http://224.0.0.1/", "http://0.0.0.0/",
    "http://[::ffff:127.0.0.1]/", "http://100.64.0.1/",
])
def test_urls_reaching_private_addresses_are_refused_by_default(org, url):
    r = org.call("POST", f"/api/organizations/{org.id}/webhooks", json={"url": url})
    assert (r.status_code, r.json()) == (400, {"error": "Webhook URL not allowed"})


@pytest.mark.parametrize("body,error", [
    ({}, "Validation failed"),
    ({"url": ""}, "Validation failed"),
    ({"url": "ftp://example.com/"}, "Invalid webhook URL"),
    ({"url": "http://"}, "Invalid webhook URL"),
    ({"url": "http://user@example.com/"}, "Invalid webhook URL"),
    ({"url": "http://example.com:99999/"}, "Invalid webhook URL"),
    ({"url": "http://example.com/" + "a" * 2048}, "Invalid webhook URL"),
    ({"url": "https://example.com/", "kinds": ["sold"]}, "Invalid webhook kinds"),
    ({"url": "https://example.com/", "kinds": []}, "Invalid webhook kinds"),
    ({"url": "https://example.com/", "kinds": ["moved", "moved"]}, "Invalid webhook kinds"),
    ({"url": "https://example.com/", "kinds": "moved"}, "Invalid request body"),
    ({"url": 5}, "Invalid request body"),
])
def test_bad_input_answers_400(org, body, error):
    r = org.call("POST", f"/api/organizations/{org.id}/webhooks", json=body)
    assert r.status_code == 400 and r.json()["error"] == error, r.text


def test_a_webhook_is_its_organizations_alone(org, other):
    # An address the default service refuses cannot be subscribed here, so
    # the webhook is written as the service would write it.
    base = f"/api/organizations/{org.id}/webhooks"
    assert org.call("DELETE", f"{base}/not-an-id").status_code == 400
    assert org.call("GET", f"{base}/not-an-id/deliveries").status_code == 400
    unknown = "00000000-0000-4000-8000-000000000000"
    assert org.call("DELETE", f"{base}/{unknown}").status_code == 404
    assert org.call("GET", f"{base}/{unknown}/deliveries").status_code == 404
    assert other.call("GET", base).status_code == 404
    assert org.call("GET", base).json() == []
