"""Teams: roles on every protected route, members, invitations, API keys and
revocation (also seen by a second instance on the same database)."""

import base64
import hashlib
import hmac
import json
import threading
import time
import uuid

import pytest

from conftest import Org, auth_headers, register, sanitizer_build, unique_email, wait_for

PASSWORD = "password123"
# Revocations reach other instances through a poll once a second.
REVOCATION_BOUND = 10.0 if sanitizer_build() else 2.0


def invite(org, role, email=None):
    r = org.call("POST", f"/api/organizations/{org.id}/invitations",
                 json={"email": email or unique_email(role), "role": role})
    assert r.status_code == 201, r.text
    return r.json()


def join(org, role, email=None):
    """A new member of org with role: (user id, e-mail, token)."""
    invitation = invite(org, role, email)
    r = org.api.post("/api/auth/accept-invitation",
                     json={"token": invitation["token"], "password": PASSWORD})
    assert r.status_code == 201, r.text
    body = r.json()
    return body["user"]["id"], body["user"]["email"], body["token"]


def make_key(org, role, **fields):
    r = org.call("POST", f"/api/organizations/{org.id}/api-keys",
                 json={"name": f"{role} key", "role": role, **fields})
    assert r.status_code == 201, r.text
    return r.json()


def login(api, email, password=PASSWORD):
    r = api.post("/api/auth/login", json={"email": email, "password": password})
    assert r.status_code == 200, r.text
    return r.json()["token"]


def signed_token(secret, claims):
    """An HS256 token signed by hand with the service's secret."""
    def segment(data):
        return base64.urlsafe_b64encode(json.dumps(data).encode()).rstrip(b"=").decode()
    signing_input = segment({"alg": "HS256", "typ": "JWT"}) + "." + segment(claims)
    mac = hmac.new(secret.encode(), signing_input.encode(), hashlib.sha256).digest()
    return signing_input + "." + base64.urlsafe_b64encode(mac).rstrip(b"=").decode()


def snapshot(sql, org_id):
    """Everything of the organization a request could change, read at once."""
    tables = [
        "SELECT id, name, type FROM organizations WHERE id = $1",
        "SELECT id, email, role, password_hash FROM users WHERE organization_id = $1",
        "SELECT r.subject_id, r.valid_after FROM credential_revocations r "
        "JOIN users u ON u.id = r.subject_id WHERE u.organization_id = $1",
        "SELECT id, name, address, type FROM storage_locations WHERE organization_id = $1",
        "SELECT id, name, description, category FROM items WHERE organization_id = $1",
        "SELECT id, location_id, quantity FROM item_placements WHERE organization_id = $1",
        "SELECT id FROM stock_movements WHERE organization_id = $1",
        "SELECT id, email, role, token_hash FROM invitations WHERE organization_id = $1",
        "SELECT id, name, role FROM api_keys WHERE organization_id = $1",
        "SELECT id, url FROM webhooks WHERE organization_id = $1",
        "SELECT id, name FROM location_templates WHERE organization_id = $1",
    ]
    parts = ", ".join(f"(SELECT coalesce(json_agg(t ORDER BY t::text), '[]') FROM ({q}) t)"
                      for q in tables)
    return sql(f"SELECT json_build_array({parts})", org_id)


class Team:
    """An organization with a member of each role, a key of each role, and
    the records the routes act on; fresh targets come from its admin."""

    def __init__(self, api):
        self.admin = Org(api)
        self.api = api
        self.members = {"admin": (self.admin.user_id, self.admin.email,
                                  self.admin.headers["Authorization"].split(" ", 1)[1])}
        for role in ("viewer", "editor"):
            self.members[role] = join(self.admin, role)
        self.keys = {role: make_key(self.admin, role)["key"]
                     for role in ("viewer", "editor", "admin")}

    def location(self):
        return self.admin.location()

    def item(self):
        return self.admin.item()

    def placement(self):
        return self.admin.place(self.item(), self.location())["id"]

    def template(self):
        r = self.admin.call("POST", "/api/templates",
                            json={"name": "Bins", "nodes": [{"name": "Bin {1-2}", "type": "bin"}]})
        assert r.status_code == 201, r.text
        return r.json()["id"]

    def spare_member(self):
        return join(self.admin, "viewer")[0]


# (least role, method, path, body, statuses an allowed caller gets); paths and
# bodies are made per call from the team, so every allowed call has a fresh
# target. Logging out and changing the password act on the caller itself.
def routes(team):
    org = team.admin.id
    return [
        ("viewer", "GET", lambda: f"/api/organizations/{org}", None, {200}),
        ("admin", "PUT", lambda: f"/api/organizations/{org}", lambda: {"name": "Renamed"}, {200}),
        ("viewer", "GET", lambda: f"/api/organizations/{org}/members", None, {200}),
        ("admin", "PUT", lambda: f"/api/organizations/{org}/members/{team.spare_member()}",
         lambda: {"role": "editor"}, {200}),
        ("admin", "DELETE", lambda: f"/api/organizations/{org}/members/{team.spare_member()}",
         None, {204}),
        ("admin", "POST", lambda: f"/api/organizations/{org}/invitations",
         lambda: {"email": unique_email(), "role": "viewer"}, {201}),
        ("admin", "GET", lambda: f"/api/organizations/{org}/invitations", None, {200}),
        ("admin", "DELETE",
         lambda: f"/api/organizations/{org}/invitations/{invite(team.admin, 'viewer')['id']}",
         None, {204}),
        ("admin", "POST", lambda: f"/api/organizations/{org}/api-keys",
         lambda: {"name": "ci", "role": "viewer"}, {201}),
        ("admin", "GET", lambda: f"/api/organizations/{org}/api-keys", None, {200}),
        ("admin", "DELETE",
         lambda: f"/api/organizations/{org}/api-keys/{make_key(team.admin, 'viewer')['id']}",
         None, {204}),
        ("viewer", "GET", lambda: "/api/locations", None, {200}),
        ("editor", "POST", lambda: "/api/locations",
         lambda: {"name": "Bay", "address": "Dock 2", "type": "bay"}, {201}),
        ("viewer", "GET", lambda: f"/api/locations/{team.location()}", None, {200}),
        ("editor", "PUT", lambda: f"/api/locations/{team.location()}",
         lambda: {"name": "Bay", "address": "Dock 2", "type": "bay"}, {200}),
        ("editor", "DELETE", lambda: f"/api/locations/{team.location()}", None, {204}),
        ("viewer", "GET", lambda: f"/api/locations/{team.location()}/children", None, {200}),
        ("viewer", "GET", lambda: "/api/items", None, {200}),
        ("editor", "POST", lambda: "/api/items", lambda: {"name": "Nut"}, {201}),
        ("viewer", "GET", lambda: f"/api/items/{team.item()}", None, {200}),
        ("editor", "PUT", lambda: f"/api/items/{team.item()}", lambda: {"name": "Nut"}, {200}),
        ("editor", "DELETE", lambda: f"/api/items/{team.item()}", None, {204}),
        ("viewer", "GET", lambda: "/api/items/search?q=Bolt", None, {200}),
        ("editor", "POST", lambda: "/api/operations/place-item",
         lambda: {"item_id": team.item(), "location_id": team.location(), "quantity": 2}, {201}),
        ("editor", "POST", lambda: f"/api/operations/move-item/{team.placement()}",
         lambda: {"new_location_id": team.location()}, {200}),
        ("viewer", "GET", lambda: "/api/operations/search", None, {200}),
        ("viewer", "GET", lambda: f"/api/operations/items/{team.item()}/placements", None, {200}),
        ("viewer", "GET", lambda: f"/api/operations/locations/{team.location()}/placements",
         None, {200}),
        ("editor", "PUT", lambda: f"/api/operations/placements/{team.placement()}/quantity",
         lambda: {"quantity": 3}, {200}),
        ("editor", "DELETE", lambda: f"/api/operations/placements/{team.placement()}", None,
         {204}),
        ("viewer", "GET", lambda: "/api/operations/history", None, {200}),
        ("viewer", "GET", lambda: "/api/templates", None, {200}),
        ("admin", "POST", lambda: "/api/templates",
         lambda: {"name": "Bins", "nodes": [{"name": "Bin {1-2}", "type": "bin"}]}, {201}),
        ("admin", "DELETE", lambda: f"/api/templates/{team.template()}", None, {204}),
        ("editor", "POST", lambda: f"/api/templates/{team.template()}/apply",
         lambda: {"parent_id": team.location()}, {201}),
        ("viewer", "GET", lambda: "/api/items/export", None, {200}),
        ("viewer", "GET", lambda: "/api/locations/export", None, {200}),
        ("viewer", "GET", lambda: "/api/operations/placements/export", None, {200}),
        ("editor", "POST", lambda: "/api/items/import", lambda: b"name\r\nNut\r\n", {200}),
        ("viewer", "GET", lambda: "/api/operations/events", None, {200}),
        # No private address is allowed here, so a webhook is refused with 400
        # once the role check let it through.
        ("admin", "POST", lambda: f"/api/organizations/{org}/webhooks",
         lambda: {"url": "http://127.0.0.1:9/hook"}, {400}),
        ("admin", "GET", lambda: f"/api/organizations/{org}/webhooks", None, {200}),
        # A key names no user: its logout changes nothing, and it has no
        # password to change.
        ("viewer", "POST", lambda: "/api/auth/logout", None, {204}),
        ("viewer", "PUT", lambda: "/api/auth/password",
         lambda: {"current_password": PASSWORD, "new_password": PASSWORD}, {200, 400}),
    ]


RANK = {"viewer": 0, "editor": 1, "admin": 2}


def test_every_protected_route_admits_the_roles_at_or_above_its_own_and_refuses_the_rest(api, sql):
    team = Team(api)
    # Callers: members' tokens, keys, and a token whose role is none of the
    # three (only a hand-signed one can carry it).
    def clerk():
        now = time.time()
        return signed_token(api.secret, {
            "user_id": team.admin.user_id, "organization_id": team.admin.id,
            "email": team.admin.email, "role": "clerk", "exp": int(now) + 3600,
            "iat": int(now), "iat_us": time.time_ns() // 1000})
    callers = [(f"{role} token", role) for role in RANK] + \
              [(f"{role} key", role) for role in RANK] + [("clerk token", None)]
    for least, method, path, body, allowed in routes(team):
        for name, role in callers:
            if name.endswith("key"):
                credential = team.keys[role]
            elif role is None:
                credential = clerk()
            elif path().startswith("/api/auth/"):
                # Logging out and changing the password void the caller's
                # tokens: each such call gets a token of its own.
                credential = login(api, team.members[role][1])
            else:
                credential = team.members[role][2]
            may = role is not None and RANK[role] >= RANK[least]
            target, payload = path(), body() if body else None
            before = None if may else snapshot(sql, team.admin.id)
            # A CSV body is sent as it is, any other as JSON.
            sent = {"data": payload} if isinstance(payload, bytes) else {"json": payload}
            r = api.request(method, target, headers=auth_headers(credential), **sent)
            where = f"{name} {method} {target}"
            if may:
                assert r.status_code in allowed, f"{where}: {r.status_code} {r.text}"
            else:
                assert r.status_code == 403, f"{where}: {r.status_code} {r.text}"
                assert r.json() == {"error": "Insufficient role"}, where
                assert snapshot(sql, team.admin.id) == before, where


def test_an_invited_viewer_joins_logs_in_and_can_only_read(api, sql):
    org = Org(api)
    email = unique_email("viewer")
    invitation = invite(org, "viewer", email)
    assert invitation["email"] == email and invitation["role"] == "viewer"
    assert len(invitation["token"]) >= 22  # at least 128 bits in base64url
    # Kept only as its digest.
    stored = sql("SELECT token_hash FROM invitations WHERE id = $1", invitation["id"])
    assert stored == [(hashlib.sha256(invitation["token"].encode()).hexdigest(),)]
    listed = org.call("GET", f"/api/organizations/{org.id}/invitations").json()
    assert [i["id"] for i in listed] == [invitation["id"]]
    assert "token" not in listed[0]

    r = api.post("/api/auth/accept-invitation",
                 json={"token": invitation["token"], "password": PASSWORD})
    assert r.status_code == 201, r.text
    joined = r.json()
    assert joined["user"]["role"] == "viewer" and joined["user"]["email"] == email
    assert joined["organization"]["id"] == org.id
    assert org.call("GET", f"/api/organizations/{org.id}/invitations").json() == []
    members = org.call("GET", f"/api/organizations/{org.id}/members").json()
    assert [(m["email"], m["role"]) for m in members] == [(org.email, "admin"), (email, "viewer")]

    viewer = auth_headers(login(api, email))
    assert api.get("/api/items", headers=viewer).status_code == 200
    assert api.get(f"/api/organizations/{org.id}", headers=viewer).json() == joined["organization"]
    r = api.post("/api/items", headers=viewer, json={"name": "Bolt"})
    assert r.status_code == 403
    # An accepted invitation is spent.
    r = api.post("/api/auth/accept-invitation",
                 json={"token": invitation["token"], "password": PASSWORD})
    assert (r.status_code, r.json()) == (400, {"error": "Invalid or expired invitation"})


def test_invitations_that_no_longer_hold_are_refused_and_leave_no_user(api, sql):
    org = Org(api)
    email = unique_email()
    replaced = invite(org, "editor", email)
    current = invite(org, "viewer", email)  # replaces the pending one
    assert [i["id"] for i in org.call("GET", f"/api/organizations/{org.id}/invitations").json()] \
        == [current["id"]]
    withdrawn = invite(org, "viewer")
    assert org.call("DELETE", f"/api/organizations/{org.id}/invitations/{withdrawn['id']}") \
        .status_code == 204
    expired = invite(org, "viewer")
    sql("UPDATE invitations SET expires_at = now() - interval '1 second' WHERE id = $1",
        expired["id"])
    for name, token in [("replaced", replaced["token"]), ("withdrawn", withdrawn["token"]),
                        ("expired", expired["token"]), ("unknown", "x" * 43)]:
        r = api.post("/api/auth/accept-invitation", json={"token": token, "password": PASSWORD})
        assert (r.status_code, r.json()) == (400, {"error": "Invalid or expired invitation"}), name
    assert sql("SELECT count(*) FROM users WHERE organization_id = $1", org.id) == [("1",)]
    # An e-mail that already has a user, in any organization.
    other = Org(api)
    r = org.call("POST", f"/api/organizations/{org.id}/invitations",
                 json={"email": other.email, "role": "viewer"})
    assert (r.status_code, r.json()) == (409, {"error": "User with this email already exists"})


def test_racing_accepts_of_one_invitation_give_one_member(api, sql):
    org = Org(api)
    invitation = invite(org, "editor")
    start = threading.Barrier(4)
    statuses = []

    def accept():
        start.wait()
        r = api.post("/api/auth/accept-invitation",
                     json={"token": invitation["token"], "password": PASSWORD})
        statuses.append(r.status_code)

    threads = [threading.Thread(target=accept) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(statuses) == [201, 400, 400, 400]
    assert sql("SELECT count(*) FROM users WHERE email = $1", invitation["email"]) == [("1",)]


def test_an_organization_keeps_at_least_one_admin(api):
    org = Org(api)
    base = f"/api/organizations/{org.id}/members"
    last = {"error": "An organization needs at least one admin"}
    r = org.call("PUT", f"{base}/{org.user_id}", json={"role": "editor"})
    assert (r.status_code, r.json()) == (409, last)
    r = org.call("DELETE", f"{base}/{org.user_id}")
    assert (r.status_code, r.json()) == (409, last)
    second, _, _ = join(org, "viewer")
    r = org.call("PUT", f"{base}/{second}", json={"role": "admin"})
    assert r.status_code == 200 and r.json()["role"] == "admin"
    # With another admin, the first may step down.
    r = org.call("PUT", f"{base}/{org.user_id}", json={"role": "editor"})
    assert r.status_code == 200 and r.json()["role"] == "editor"


def test_bad_input_answers_its_error_and_leaves_nothing_behind(api, sql):
    org = Org(api)
    other = Org(api)
    base = f"/api/organizations/{org.id}"
    before = snapshot(sql, org.id)
    cases = [
        ("GET", "/api/organizations/not-a-uuid", None, 400, "Invalid organization ID"),
        ("GET", f"/api/organizations/{other.id}", None, 404, "Organization not found"),
        ("PUT", f"/api/organizations/{other.id}", {"name": "Mine"}, 404, "Organization not found"),
        ("GET", f"/api/organizations/{other.id}/members", None, 404, "Organization not found"),
        ("PUT", f"{base}/members/12", {"role": "viewer"}, 400, "Invalid user ID"),
        ("PUT", f"{base}/members/{uuid.uuid4()}", {"role": "viewer"}, 404, "Member not found"),
        ("PUT", f"{base}/members/{other.user_id}", {"role": "viewer"}, 404, "Member not found"),
        ("DELETE", f"{base}/members/{uuid.uuid4()}", None, 404, "Member not found"),
        ("PUT", f"{base}/members/{org.user_id}", {"role": "owner"}, 400, "Validation failed"),
        ("PUT", f"{base}/members/{org.user_id}", {"role": "Admin"}, 400, "Validation failed"),
        ("PUT", f"{base}", {"name": ""}, 400, "Validation failed"),
        ("PUT", f"{base}", "[", 400, "Invalid request body"),
        ("POST", f"{base}/invitations", {"email": "not-an-address", "role": "viewer"}, 400,
         "Validation failed"),
        ("POST", f"{base}/invitations", {"email": unique_email(), "role": "root"}, 400,
         "Validation failed"),
        ("DELETE", f"{base}/invitations/x", None, 400, "Invalid invitation ID"),
        ("DELETE", f"{base}/invitations/{uuid.uuid4()}", None, 404, "Invitation not found"),
        ("POST", f"{base}/api-keys", {"name": "ci", "role": "superuser"}, 400,
         "Validation failed"),
        ("POST", f"{base}/api-keys", {"role": "viewer"}, 400, "Validation failed"),
        ("POST", f"{base}/api-keys", {"name": "ci", "role": "viewer", "expires_at": "soon"}, 400,
         "Invalid request body"),
        ("DELETE", f"{base}/api-keys/x", None, 400, "Invalid API key ID"),
        ("DELETE", f"{base}/api-keys/{uuid.uuid4()}", None, 404, "API key not found"),
        ("PUT", "/api/auth/password", {"current_password": "wrong-one", "new_password": PASSWORD},
         400, "Invalid current password"),
        ("PUT", "/api/auth/password", {"current_password": PASSWORD, "new_password": "short"},
         400, "Validation failed"),
    ]
    for method, path, body, status, error in cases:
        kw = {"data": body} if isinstance(body, str) else {"json": body}
        r = org.call(method, path, **kw)
        assert (r.status_code, r.json()["error"]) == (status, error), f"{method} {path} {body}"
    r = api.post("/api/auth/accept-invitation", json={"token": "t", "password": "short"})
    assert (r.status_code, r.json()["error"]) == (400, "Validation failed")
    assert snapshot(sql, org.id) == before


def test_keys_are_shown_once_kept_as_digests_expire_and_are_named_in_the_ledger(api, sql):
    org = Org(api)
    created = make_key(org, "editor")
    key = created["key"]
    assert key.startswith("kbk_") and len(key) >= 4 + 43
    assert created["prefix"] == key[:12] and created["expires_at"] is None
    assert sql("SELECT key_hash, prefix FROM api_keys WHERE id = $1", created["id"]) == \
        [(hashlib.sha256(key.encode()).hexdigest(), key[:12])]
    listed = org.call("GET", f"/api/organizations/{org.id}/api-keys").json()
    assert [k["id"] for k in listed] == [created["id"]] and "key" not in listed[0]

    headers = auth_headers(key)
    item = api.post("/api/items", headers=headers, json={"name": "Bolt"}).json()["id"]
    location = org.location()
    r = api.post("/api/operations/place-item", headers=headers,
                 json={"item_id": item, "location_id": location, "quantity": 4})
    assert r.status_code == 201, r.text
    org.place(item, location, 1)
    entries = org.history()["items"]
    by_key = [e for e in entries if e["api_key_id"] is not None]
    by_user = [e for e in entries if e["api_key_id"] is None]
    assert [(e["user_id"], e["user_email"], e["api_key_id"]) for e in by_key] == \
        [(None, None, created["id"])]
    assert [(e["user_id"], e["user_email"]) for e in by_user] == [(org.user_id, org.email)]
    # Its use is noted, and not on every request.
    assert wait_for(lambda: sql("SELECT last_used_at IS NOT NULL FROM api_keys WHERE id = $1",
                                created["id"]) == [("t",)])
    noted = sql("SELECT last_used_at FROM api_keys WHERE id = $1", created["id"])
    assert api.get("/api/items", headers=headers).status_code == 200
    assert sql("SELECT last_used_at FROM api_keys WHERE id = $1", created["id"]) == noted

    lapsed = make_key(org, "viewer", expires_at="2020-01-01T00:00:00Z")
    r = api.get("/api/items", headers=auth_headers(lapsed["key"]))
    assert (r.status_code, r.json()) == (401, {"error": "Invalid token"})
    r = api.get("/api/items", headers=auth_headers("kbk_" + "A" * 43))
    assert (r.status_code, r.json()) == (401, {"error": "Invalid token"})


@pytest.fixture
def two_instances(service):
    """Two instances on one database with one signing secret."""
    first = service()
    second = service(env={"JWT_SECRET": first.secret})
    return first, second


def refused(instance, headers):
    r = instance.get("/api/items", headers=headers)
    return r.status_code == 401 and r.json() == {"error": "Invalid token"}


def test_revocations_reach_the_other_instance_and_a_fresh_login_works_at_once(two_instances):
    first, second = two_instances
    org = Org(first)
    member_id, member_email, _ = join(org, "editor")
    key = make_key(org, "editor")
    base = f"/api/organizations/{org.id}"

    def demote():
        assert org.call("PUT", f"{base}/members/{member_id}", json={"role": "viewer"}) \
            .status_code == 200

    def logout():
        assert first.post("/api/auth/logout", headers=member).status_code == 204

    def change_password():
        r = first.put("/api/auth/password", headers=member,
                      json={"current_password": PASSWORD, "new_password": PASSWORD})
        assert r.status_code == 200, r.text
        fresh = auth_headers(r.json()["token"])
        assert first.get("/api/items", headers=fresh).status_code == 200
        assert second.get("/api/items", headers=fresh).status_code == 200

    def remove():
        assert org.call("DELETE", f"{base}/members/{member_id}").status_code == 204

    for name, revoke in [("demotion", demote), ("logout", logout),
                         ("password change", change_password), ("removal", remove)]:
        member = auth_headers(login(first, member_email))
        assert second.get("/api/items", headers=member).status_code == 200, name
        revoke()
        assert refused(first, member), name
        assert wait_for(lambda: refused(second, member), timeout=REVOCATION_BOUND), name
        if name != "removal":
            fresh = auth_headers(login(first, member_email))
            assert second.get("/api/items", headers=fresh).status_code == 200, name

    # Deleting a key.
    headers = auth_headers(key["key"])
    assert second.get("/api/items", headers=headers).status_code == 200
    assert org.call("DELETE", f"{base}/api-keys/{key['id']}").status_code == 204
    assert refused(first, headers)
    assert wait_for(lambda: refused(second, headers), timeout=REVOCATION_BOUND)


def test_no_secret_reaches_a_log_line(service):
    svc = service(mode="debug")
    token, body = register(svc)
    org = Org(svc)
    invitation = invite(org, "viewer")
    r = svc.post("/api/auth/accept-invitation",
                 json={"token": invitation["token"], "password": "joining-pass-1"})
    assert r.status_code == 201
    key = make_key(org, "viewer")["key"]
    assert svc.get("/api/items", headers=auth_headers(key)).status_code == 200
    r = svc.put("/api/auth/password", headers=auth_headers(token),
                json={"current_password": PASSWORD, "new_password": "changed-pass-2"})
    assert r.status_code == 200
    assert wait_for(lambda: "/api/auth/password" in svc.stdout())
    logs = svc.stdout() + svc.stderr()
    for secret in [invitation["token"], key, token, r.json()["token"], "joining-pass-1",
                   "changed-pass-2", PASSWORD, "Bearer"]:
        assert secret not in logs
