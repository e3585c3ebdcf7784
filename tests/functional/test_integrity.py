"""Data integrity against the real service and database: texts of any length
up to the body limit in every text column, and registration as one unit of
work (nothing left behind by a failed or losing registration)."""

import json
import random
import socket
import threading
import uuid

import pytest

from conftest import Org, unique_email

SIZES = [3 * 1024, 64 * 1024, 900 * 1024]


def long_text(size, marker):
    """About size bytes of UTF-8 (one- and two-byte characters) after the
    marker, random so that the database cannot compress it into a short
    index key."""
    rng = random.Random(marker)
    alphabet = "abcdefghijklmnopqrstuvwxyzäöüéABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
    chars = [f"{marker} "]
    used = len(chars[0])
    while used < size:
        c = rng.choice(alphabet)
        chars.append(c)
        used += len(c.encode())
    return "".join(chars)


def utf8(body):
    """The body as UTF-8 JSON: escaped non-ASCII would triple its size."""
    return json.dumps(body, ensure_ascii=False).encode()


def marker():
    return "m" + uuid.uuid4().hex


# --- texts of any length ----------------------------------------------------

@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("field", ["name", "description"])
def test_a_long_item_text_round_trips(api, field, size):
    org = Org(api)
    mark = marker()
    text = long_text(size, mark)
    body = {"name": "Widget", "description": "plain", "category": "tools", field: text}
    r = org.call("POST", "/api/items", data=utf8(body))
    assert r.status_code == 201, r.text[:200]
    item_id = r.json()["id"]
    assert org.call("GET", f"/api/items/{item_id}").json()[field] == text

    changed = long_text(size, mark + "x")
    r = org.call("PUT", f"/api/items/{item_id}", data=utf8({**body, field: changed}))
    assert r.status_code == 200, r.text[:200]
    assert org.call("GET", f"/api/items/{item_id}").json()[field] == changed

    found = org.call("GET", "/api/items/search", params={"q": mark + "x"}).json()
    assert [(i["id"], i[field]) for i in found] == [(item_id, changed)]
    listed = org.call("GET", "/api/items").json()
    assert [(i["id"], i[field]) for i in listed] == [(item_id, changed)]


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("field", ["name", "address"])
def test_a_long_location_text_round_trips(api, field, size):
    org = Org(api)
    mark = marker()
    text = long_text(size, mark)
    body = {"name": "Shelf", "address": "1 Main St", "type": "shelf", field: text}
    r = org.call("POST", "/api/locations", data=utf8(body))
    assert r.status_code == 201, r.text[:200]
    location_id = r.json()["id"]
    assert org.call("GET", f"/api/locations/{location_id}").json()[field] == text

    changed = long_text(size, mark + "x")
    r = org.call("PUT", f"/api/locations/{location_id}", data=utf8({**body, field: changed}))
    assert r.status_code == 200, r.text[:200]
    assert org.call("GET", f"/api/locations/{location_id}").json()[field] == changed
    listed = org.call("GET", "/api/locations").json()
    assert [(l["id"], l[field]) for l in listed] == [(location_id, changed)]

    # Locations are searched through the stock they hold.
    item = org.call("POST", "/api/items", json={"name": mark, "description": "", "category": ""})
    r = org.call("POST", "/api/operations/place-item",
                 json={"item_id": item.json()["id"], "location_id": location_id, "quantity": 2})
    assert r.status_code == 201, r.text
    params = {"address": mark + "x"} if field == "address" else {"q": mark}
    found = org.call("GET", "/api/operations/search", params=params).json()
    assert found["total_count"] == 1
    assert found["items"][0]["location"][field] == changed


@pytest.mark.parametrize("size", SIZES)
def test_a_long_email_registers_and_logs_in(api, sql, size):
    local = long_text(size - len("@example.com"), marker()).replace(" ", "").replace("-", "")
    email = "".join(c for c in local if c.isalnum()) + "@example.com"
    name = f"Long e-mail {uuid.uuid4().hex}"
    body = {"organization_name": name, "user_email": email, "user_password": "password123"}
    r = api.post("/api/auth/register", data=utf8(body))
    assert r.status_code == 201, r.text[:200]
    assert r.json()["user"]["email"] == email

    r = api.post("/api/auth/login", data=utf8({"email": email, "password": "password123"}))
    assert r.status_code == 200, r.text[:200]
    assert r.json()["user"]["email"] == email
    # One letter changed at the end is another address.
    last = email[-len("@example.com") - 1]
    other = email[:-len("@example.com") - 1] + ("Q" if last != "Q" else "R") + "@example.com"
    r = api.post("/api/auth/login", data=utf8({"email": other, "password": "password123"}))
    assert r.status_code == 401

    r = api.post("/api/auth/register", data=utf8({**body, "organization_name": name + " again"}))
    assert r.status_code == 400
    assert r.text == '{"error":"User with this email already exists"}'
    assert sql("SELECT count(*) FROM organizations WHERE name LIKE $1", name + "%") == [("1",)]


@pytest.mark.parametrize("path, extra", [
    ("/api/items", {"description": "", "category": ""}),
    ("/api/locations", {"address": "1 Main St", "type": "shelf"}),
])
def test_long_names_sharing_a_long_prefix_list_in_name_order(api, path, extra):
    org = Org(api)
    prefix = "ä" * 600  # past the indexed prefix, in characters and in bytes
    names = [prefix + "b", prefix + "a" * 3000, prefix + "a", "ä" * 599 + "z", prefix]
    for name in names:
        r = org.call("POST", path, data=utf8({"name": name, **extra}))
        assert r.status_code == 201, r.text[:200]
    listed = [record["name"] for record in org.call("GET", path).json()]
    assert listed == sorted(names)


# --- registration as one unit of work ---------------------------------------

def test_concurrent_registrations_of_one_email_leave_one_organization(api, sql):
    email = unique_email("race")
    tag = f"Race {uuid.uuid4().hex}"
    count = 20
    start = threading.Barrier(count)
    answers = [None] * count

    def register(index):
        body = {"organization_name": f"{tag} {index}", "user_email": email,
                "user_password": "password123"}
        start.wait()
        r = api.post("/api/auth/register", json=body, timeout=60)
        answers[index] = (r.status_code, r.text)

    threads = [threading.Thread(target=register, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    statuses = sorted(status for status, _ in answers)
    assert statuses == [201] + [400] * (count - 1), answers
    refusals = {text for status, text in answers if status == 400}
    assert refusals == {'{"error":"User with this email already exists"}'}
    assert sql("SELECT count(*) FROM organizations WHERE name LIKE $1", tag + " %") == [("1",)]
    assert sql("SELECT count(*) FROM users WHERE email = $1", email) == [("1",)]
    (winner,) = [text for status, text in answers if status == 201]
    assert sql("SELECT o.name FROM users u JOIN organizations o ON o.id = u.organization_id "
               "WHERE u.email = $1", email)[0][0] in winner


def test_half_closing_clients_are_told_what_was_stored(api, sql):
    # Each client ends its side right after its request, so the service sees
    # it leave while the insert runs: an insert that completed is answered 201,
    # one it cancelled in time is answered as a failure and leaves no row.
    from test_robustness import connect, read_response

    org = Org(api)
    mark = marker()
    token = org.headers["Authorization"].encode()
    answers = {}

    def create(n):
        body = json.dumps({"name": f"{mark}-{n}"}).encode()
        request = (b"POST /api/items HTTP/1.1\r\nHost: t\r\nAuthorization: " + token +
                   b"\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                   % len(body) + body)
        with connect(api) as c, c.makefile("rb") as reader:
            c.sendall(request)
            c.shutdown(socket.SHUT_WR)
            answers[f"{mark}-{n}"] = read_response(reader)[0]

    clients = [threading.Thread(target=create, args=(n,)) for n in range(100)]
    for client in clients:
        client.start()
    for client in clients:
        client.join(30)
    assert len(answers) == 100
    assert set(answers.values()) <= {201, 500}, answers
    stored = {name for (name,) in sql("SELECT name FROM items WHERE organization_id = $1",
                                      org.id)}
    assert stored == {name for name, status in answers.items() if status == 201}
