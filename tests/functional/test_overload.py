"""Hostile request bodies and login floods: nesting deep enough to exhaust a
thread's stack, and more password hashing than the service can do at once."""

import stat

import conftest
from conftest import auth_headers, register

# Every thread of the process gets this stack (in KiB): small enough that a
# walk over a few thousand levels of nesting would overflow it.
SMALL_STACK_KIB = 256
DEEP = 10_000


def nested(levels):
    """{"a": {"a": ... {} ...}} with levels objects in all."""
    return '{"a":' * (levels - 1) + "{}" + "}" * (levels - 1)


def small_stack_binary(tmp_path):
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
