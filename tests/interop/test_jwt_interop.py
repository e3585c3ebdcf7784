"""Tokens against an independent JSON Web Token implementation (python3-jwt):
ours verify there, and its tokens pass or fail our check as they should."""

import base64
import json
import time
import uuid

import jwt
import pytest

from kb_harness import auth_headers, register


def segment(token, index):
    part = token.split(".")[index]
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def test_our_tokens_verify_with_pyjwt(api):
    token, data = register(api, email=f"a&b-{uuid.uuid4().hex[:8]}@example.com")
    assert segment(token, 0) == b'{"alg":"HS256","typ":"JWT"}'
    assert "=" not in token
    claims = jwt.decode(token, api.secret, algorithms=["HS256"])
    assert list(claims) == ["user_id", "organization_id", "email", "role",
                            "iss", "sub", "exp", "nbf", "iat", "iat_us"]
    assert claims["email"] == data["user"]["email"]
    assert b"\\u0026" in segment(token, 1) and b"&" not in segment(token, 1)
    assert claims["sub"] == claims["user_id"] == data["user"]["id"]
    assert claims["iss"] == "kelmo-brel-core"
    assert abs(claims["exp"] - claims["iat"] - 24 * 3600) <= 1
    assert abs(claims["iat"] - claims["nbf"]) <= 1
    # The issue instant to the microsecond, within the second "iat" names.
    assert claims["iat_us"] // 1_000_000 == claims["iat"]
    with pytest.raises(jwt.InvalidSignatureError):
        jwt.decode(token, api.secret + "x", algorithms=["HS256"])


def identity():
    return {"user_id": str(uuid.uuid4()), "organization_id": str(uuid.uuid4()),
            "email": "x@example.com", "role": "admin"}


NOW = int(time.time())


@pytest.mark.parametrize("name, claims, algorithm, key, accepted", [
    ("HS256", {"exp": NOW + 600}, "HS256", None, True),
    ("HS384", {"exp": NOW + 600}, "HS384", None, True),
    ("HS512", {"exp": NOW + 600}, "HS512", None, True),
    ("without exp", {}, "HS256", None, True),
    ("exp as float", {"exp": NOW + 600.75}, "HS512", None, True),
    ("iat in the future", {"iat": NOW + 3600, "exp": NOW + 600}, "HS256", None, True),
    ("foreign issuer and audience", {"iss": "other", "aud": ["x"], "sub": "s"}, "HS256", None,
     True),
    ("expired", {"exp": NOW - 5}, "HS256", None, False),
    ("nbf in the future", {"nbf": NOW + 600}, "HS384", None, False),
    ("other secret", {"exp": NOW + 600}, "HS256", "not-the-secret", False),
    ("none", {"exp": NOW + 600}, "none", "", False),
    ("user_id not a UUID", {"user_id": "nope"}, "HS256", None, False),
])
def test_pyjwt_tokens_pass_or_fail_our_check(api, name, claims, algorithm, key, accepted):
    payload = {**identity(), **claims}
    if algorithm == "none":
        token = jwt.encode(payload, None, algorithm="none")
    else:
        token = jwt.encode(payload, api.secret if key is None else key, algorithm=algorithm)
    r = api.get("/api/templates", headers=auth_headers(token))
    if accepted:
        assert r.status_code == 200, (name, r.text)
    else:
        assert (r.status_code, r.text) == (401, '{"error":"Invalid token"}'), name


def test_pyjwt_token_with_extra_header_members_passes(api):
    token = jwt.encode({**identity(), "exp": NOW + 600}, api.secret, algorithm="HS256",
                       headers={"kid": "key-1", "typ": "something"})
    assert api.get("/api/templates", headers=auth_headers(token)).status_code == 200
