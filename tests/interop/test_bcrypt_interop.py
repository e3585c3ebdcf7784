"""Password hashes against an independent bcrypt (python3-bcrypt): the hashes
we store verify there, and its hashes of every version prefix log in here."""

import uuid

import bcrypt
import pytest

from kb_harness import register, unique_email


@pytest.mark.parametrize("password", ["password123", "pässwörd-ünicode", "x" * 72])
def test_our_hashes_verify_with_python_bcrypt(api, sql, password):
    _, data = register(api, password=password)
    (stored,), = sql("SELECT password_hash FROM users WHERE id = $1", data["user"]["id"])
    assert stored.startswith("$2a$10$") and len(stored) == 60
    assert bcrypt.checkpw(password.encode(), stored.encode())
    assert not bcrypt.checkpw(password.encode() + b"!", stored.encode()) or len(password) >= 72


def insert_user(sql, organization_id, email, password_hash):
    sql("INSERT INTO users (id, organization_id, email, password_hash, role, created_at) "
        "VALUES ($1, $2, $3, $4, 'admin', now())",
        str(uuid.uuid4()), organization_id, email, password_hash)


@pytest.mark.parametrize("version", ["2b", "2a", "2y"])
def test_python_bcrypt_hashes_log_in(api, sql, version):
    _, data = register(api)
    password = "from-python-" + uuid.uuid4().hex[:6] + "-ü"
    hashed = bcrypt.hashpw(password.encode(), bcrypt.gensalt(10)).decode()
    assert hashed.startswith("$2b$")
    email = unique_email("py")
    insert_user(sql, data["organization"]["id"], email, f"${version}${hashed[4:]}")
    r = api.post("/api/auth/login", json={"email": email, "password": password})
    assert r.status_code == 200, r.text
    assert r.json()["organization"] == data["organization"]
    r = api.post("/api/auth/login", json={"email": email, "password": password + "x"})
    assert r.status_code == 401
