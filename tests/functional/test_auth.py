"""Registration, login and the bearer filter against the running service and
PostgreSQL: statuses, bodies, stored rows and the service log lines."""

import json
import re
import socket
import threading
import uuid

import jwt
import pytest

from conftest import auth_headers, register, unique_email

JSON_TYPE = "application/json; charset=utf-8"
LOG_LINE = re.compile(r'level=(\w+) msg=("(?:[^"\\]|\\.)*"|\S+)')


def service_log(svc):
    """(level, message) of every service log line on standard error."""
    entries = []
    for line in svc.stderr().splitlines():
        m = LOG_LINE.search(line)
        if m:
            msg = m.group(2)
            entries.append((m.group(1), json.loads(msg) if msg.startswith('"') else msg))
    return entries


def claims_of(svc, token):
    return jwt.decode(token, svc.secret, algorithms=["HS256"])


def register_body(**overrides):
    body = {"organization_name": f"Org {uuid.uuid4().hex[:8]}",
            "user_email": unique_email(), "user_password": "password123",
            "organization_type": "warehouse"}
    body.update(overrides)
    return {k: v for k, v in body.items() if v is not None}


# --- registration -------------------------------------------------------------


def test_register_creates_admin_and_organization(api, sql):
    body = register_body()
    r = api.post("/api/auth/register", json=body)
    assert r.status_code == 201, r.text
    assert r.headers["Content-Type"] == JSON_TYPE
    data = r.json()
    assert list(data) == ["token", "user", "organization"]
    assert list(data["user"]) == ["id", "email", "role"]
    assert list(data["organization"]) == ["id", "name", "type"]
    assert data["user"]["role"] == "admin"
    assert data["user"]["email"] == body["user_email"]
    assert data["organization"]["name"] == body["organization_name"]
    assert data["organization"]["type"] == "warehouse"

    claims = claims_of(api, data["token"])
    assert claims["user_id"] == data["user"]["id"] == claims["sub"]
    assert claims["organization_id"] == data["organization"]["id"]
    assert claims["email"] == body["user_email"] and claims["role"] == "admin"

    (settings, org_type), = sql("SELECT settings::text, type FROM organizations WHERE id = $1",
                                data["organization"]["id"])
    stored = json.loads(settings)
    assert list(stored) == ["created_at"] and isinstance(stored["created_at"], int)
    assert abs(stored["created_at"] - claims["iat"]) <= 5
    (org_id, email, role, password_hash), = sql(
        "SELECT organization_id, email, role, password_hash FROM users WHERE id = $1",
        data["user"]["id"])
    assert (org_id, email, role) == (data["organization"]["id"], body["user_email"], "admin")
    assert re.fullmatch(r"\$2a\$10\$[./A-Za-z0-9]{53}", password_hash)


def test_register_without_organization_type_keeps_it_empty(api, sql):
    body = register_body(organization_type=None)
    r = api.post("/api/auth/register", json=body)
    assert r.status_code == 201, r.text
    assert r.json()["organization"]["type"] == ""
    assert sql("SELECT type = '' FROM organizations WHERE id = $1",
               r.json()["organization"]["id"]) == [("t",)]


def test_register_same_password_twice_stores_different_hashes(api, sql):
    hashes = set()
    for _ in range(2):
        _, data = register(api, password="same-password")
        hashes |= {h for (h,) in sql("SELECT password_hash FROM users WHERE id = $1",
                                     data["user"]["id"])}
    assert len(hashes) == 2


def test_register_taken_email_is_refused_and_writes_nothing(api, sql):
    email = unique_email()
    register(api, email=email)
    name = f"Second {uuid.uuid4().hex}"
    r = api.post("/api/auth/register", json=register_body(user_email=email, organization_name=name))
    assert r.status_code == 400
    assert r.text == '{"error":"User with this email already exists"}'
    assert sql("SELECT count(*) FROM organizations WHERE name = $1", name) == [("0",)]
    assert sql("SELECT count(*) FROM users WHERE email = $1", email) == [("1",)]


@pytest.mark.parametrize("body, expected", [
    ("", '{"error":"Invalid request body"}'),
    ("not json", '{"error":"Invalid request body"}'),
    ('{"organization_name": 5}', '{"error":"Invalid request body"}'),
    ('{"organization_name":"O","user_email":"a@example.com","user_password":"1234567"}',
     '{"details":"Key: \'RegisterRequest.UserPassword\' Error:Field validation for '
     '\'UserPassword\' failed on the \'min\' tag","error":"Validation failed"}'),
    ('{"organization_name":"O","user_email":"","user_password":"12345"}',
     '{"details":"Key: \'RegisterRequest.UserEmail\' Error:Field validation for '
     '\'UserEmail\' failed on the \'required\' tag\\nKey: \'RegisterRequest.UserPassword\' '
     'Error:Field validation for \'UserPassword\' failed on the \'min\' tag",'
     '"error":"Validation failed"}'),
])
def test_register_refuses_bad_bodies(api, body, expected):
    r = api.post("/api/auth/register", data=body.encode())
    assert r.status_code == 400
    assert r.text == expected


def test_register_password_over_72_bytes_fails_and_leaves_no_row(service, sql):
    svc = service()
    name = f"Long {uuid.uuid4().hex}"
    body = register_body(organization_name=name, user_password="ä" * 40)  # 40 chars, 80 bytes
    r = svc.post("/api/auth/register", json=body)
    assert r.status_code == 500
    assert r.text == '{"error":"Registration failed"}'
    # The organization was written first and is rolled back with the rest.
    assert sql("SELECT count(*) FROM organizations WHERE name = $1", name) == [("0",)]
    assert sql("SELECT count(*) FROM users WHERE email = $1", body["user_email"]) == [("0",)]
    assert ("error", "Failed to hash password: bcrypt: password length exceeds 72 bytes") \
        in service_log(svc)


def test_register_and_login_log_lines(service):
    svc = service()
    token, data = register(svc)
    org_id, user_id = data["organization"]["id"], data["user"]["id"]
    r = svc.post("/api/auth/login", json={"email": data["user"]["email"],
                                          "password": "password123"})
    assert r.status_code == 200
    assert service_log(svc) == [
        ("info", "Starting registration process"),
        ("info", f"Creating organization with ID: {org_id}"),
        ("info", "Organization created successfully"),
        ("info", "Password hashed successfully"),
        ("info", f"Creating user with ID: {user_id}"),
        ("info", "User created successfully"),
        ("info", "JWT token generated successfully"),
    ]
    stderr = svc.stderr()
    assert "password123" not in stderr and token not in stderr and svc.secret not in stderr
    r = svc.post("/api/auth/register", json=register_body(user_email=data["user"]["email"]))
    assert r.status_code == 400
    assert service_log(svc)[-2:] == [("info", "Starting registration process"),
                                     ("error", "User with this email already exists")]


# --- login ----------------------------------------------------------------------


def test_login_answers_the_stored_user_and_organization(api):
    email = unique_email()
    _, registered = register(api, email=email, password="s3cret-pass")
    r = api.post("/api/auth/login", json={"email": email, "password": "s3cret-pass"})
    assert r.status_code == 200, r.text
    assert r.headers["Content-Type"] == JSON_TYPE
    data = r.json()
    assert data["user"] == registered["user"]
    assert data["organization"] == registered["organization"]
    claims = claims_of(api, data["token"])
    assert claims["user_id"] == registered["user"]["id"]
    assert claims["organization_id"] == registered["organization"]["id"]
    assert claims["iss"] == "kelmo-brel-core"


def test_login_failures_are_indistinguishable(api):
    email = unique_email()
    register(api, email=email, password="right-password")
    attempts = [
        {"email": email, "password": "wrong-password"},
        {"email": unique_email(), "password": "right-password"},
        {"email": email.upper(), "password": "right-password"},
        {"email": email, "password": "right-password\u0000tail"},
    ]
    answers = {(r.status_code, r.text) for r in
               (api.post("/api/auth/login", json=a) for a in attempts)}
    assert answers == {(401, '{"error":"Invalid email or password"}')}


@pytest.mark.parametrize("body, expected", [
    ("", '{"error":"Invalid request body"}'),
    ('{"email": ["a"]}', '{"error":"Invalid request body"}'),
    ('{"email":"nobody","password":"x"}',
     '{"details":"Key: \'LoginRequest.Email\' Error:Field validation for \'Email\' failed '
     'on the \'email\' tag","error":"Validation failed"}'),
    ('{"email":"a@example.com"}',
     '{"details":"Key: \'LoginRequest.Password\' Error:Field validation for \'Password\' '
     'failed on the \'required\' tag","error":"Validation failed"}'),
])
def test_login_refuses_bad_bodies(api, body, expected):
    r = api.post("/api/auth/login", data=body.encode())
    assert r.status_code == 400
    assert r.text == expected


def test_login_with_the_organization_gone_fails(api, sql):
    email = unique_email()
    _, data = register(api, email=email)
    # Remove the organization row but keep its user (no cascade in replica mode).
    sql("SET session_replication_role = replica; DELETE FROM organizations WHERE id = $1",
        data["organization"]["id"])
    r = api.post("/api/auth/login", json={"email": email, "password": "password123"})
    assert r.status_code == 500
    assert r.text == '{"error":"Login failed"}'


@pytest.mark.parametrize("settings, status", [
    (None, 200),             # SQL NULL reads as an empty object
    ("null", 200),           # JSON null reads as no settings
    ('{"a": [1, 2.5]}', 200),
    ("[1]", 500),            # not an object: the organization cannot be read
    ('"text"', 500),
])
def test_login_reads_the_stored_organization_settings(api, sql, settings, status):
    email = unique_email()
    _, data = register(api, email=email)
    if settings is None:
        sql("UPDATE organizations SET settings = NULL WHERE id = $1", data["organization"]["id"])
    else:
        sql("UPDATE organizations SET settings = $2::jsonb WHERE id = $1",
            data["organization"]["id"], settings)
    r = api.post("/api/auth/login", json={"email": email, "password": "password123"})
    assert r.status_code == status, r.text
    if status == 200:
        assert r.json()["organization"] == data["organization"]
    else:
        assert r.text == '{"error":"Login failed"}'


class CuttableProxy:
    """A TCP relay to the database that can be cut off."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sockets = []
        self.open = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if not self.open:
                client.close()
                continue
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
            self.sockets += [client, upstream]
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(src, dst):
        try:
            while data := src.recv(65536):
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        self.open = False
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.cut()
        self.listener.close()


def test_login_with_the_database_unreachable_is_refused_as_credentials(service, pg):
    proxy = CuttableProxy(pg.port)
    try:
        svc = service(env={"DB_PORT": str(proxy.port)})
        email = unique_email()
        register(svc, email=email)
        proxy.cut()
        r = svc.post("/api/auth/login", json={"email": email, "password": "password123"})
        assert r.status_code == 401
        assert r.text == '{"error":"Invalid email or password"}'
    finally:
        proxy.close()


# --- the bearer filter ------------------------------------------------------------


def test_bearer_filter_rows(api):
    token, _ = register(api)
    expired = jwt.encode({"user_id": str(uuid.uuid4()), "organization_id": str(uuid.uuid4()),
                          "exp": 1}, api.secret, algorithm="HS256")
    foreign = jwt.encode({"user_id": str(uuid.uuid4())}, "another-secret", algorithm="HS256")
    required = '{"error":"Authorization header required"}'
    bad_format = '{"error":"Invalid authorization header format"}'
    invalid = '{"error":"Invalid token"}'
    cases = [
        (None, 401, required),
        ("", 401, required),
        (f"bearer {token}", 401, bad_format),
        (f"Bearer  {token}", 401, bad_format),
        (f"Bearer\t{token}", 401, bad_format),
        ("Bearer", 401, bad_format),
        ("Bearer ", 401, bad_format),
        (f"Bearer {token} extra", 401, bad_format),
        (f"Bearer {token}x", 401, invalid),
        (f"Bearer {expired}", 401, invalid),
        (f"Bearer {foreign}", 401, invalid),
        ("Bearer a.b.c", 401, invalid),
        (f"Bearer {token}", 200, None),
    ]
    for value, status, body in cases:
        headers = {} if value is None else {"Authorization": value}
        r = api.get("/api/templates", headers=headers)
        assert r.status_code == status, repr(value)
        if body is not None:
            assert r.text == body, repr(value)
        assert r.headers["Content-Type"] == JSON_TYPE


def test_bearer_filter_ignores_open_routes(api):
    email = unique_email()
    register(api, email=email)
    headers = {"Authorization": "Basic nonsense here"}
    assert api.get("/health", headers=headers).status_code == 200
    r = api.post("/api/auth/login", headers=headers,
                 json={"email": email, "password": "password123"})
    assert r.status_code == 200
    r = api.post("/api/auth/register", headers=headers, json=register_body())
    assert r.status_code == 201


def test_any_role_gets_the_same_access(api):
    token, data = register(api)
    claims = claims_of(api, token)
    claims["role"] = "viewer"
    other = jwt.encode(claims, api.secret, algorithm="HS256")
    for t in (token, other):
        assert api.get("/api/templates", headers=auth_headers(t)).status_code == 200
