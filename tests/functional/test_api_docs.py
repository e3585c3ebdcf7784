"""The API reference: /docs and /openapi.yaml are served publicly from the
binary and are the current files, carrying the binary's own version, the
document covers exactly the routes the service registers, the page shows
every operation once its script has run in headless Chromium under the
page's own Content-Security-Policy, and the harness's answer check catches
drift.

KB_CHROMIUM names the browser when it is not `chromium` on PATH.
"""

import base64
import hashlib
import html.parser
import os
import re
import shutil
import subprocess
import tempfile

import pytest
import yaml

from api_contract import METHODS, ContractError, contract
from conftest import BINARY, REPO, registered_routes

DOCS = REPO / "docs"


def operations():
    """(method, template, operation) for every operation of the document."""
    for template, item in contract().doc["paths"].items():
        for method in METHODS:
            if method in item:
                yield method.upper(), template, item[method]


@pytest.mark.parametrize("path, content_type, source", [
    ("/openapi.yaml", "application/yaml", "openapi.yaml"),
    ("/docs", "text/html; charset=utf-8", "api.html"),
])
@pytest.mark.parametrize("authorization", [None, "Bearer not-a-token", "garbage"])
def test_reference_is_public_and_current(api, path, content_type, source, authorization):
    headers = {"Authorization": authorization} if authorization else {}
    r = api.get(path, headers=headers)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == content_type
    # What the binary embeds is the checked-in file, not an older build.
    assert r.content == (DOCS / source).read_bytes()


def test_reference_carries_the_version_of_the_binary(api):
    program = subprocess.run([str(BINARY), "--version"], check=True, capture_output=True,
                             text=True).stdout.split()
    served = yaml.safe_load(api.get("/openapi.yaml").content)["info"]["version"]
    assert program == ["kelmo-brel-core", served]


def test_document_describes_exactly_the_registered_routes(service):
    svc = service(mode="debug")
    registered = {(m, re.sub(r":(\w+)", r"{\1}", p)) for m, p in registered_routes(svc)}
    documented = {(m, t) for m, t, _ in operations()}
    assert registered == documented


CONTRACT_CASES = [
    # (method, path, status, content type, body, described?)
    ("GET", "/api/items/0f", 400, "application/json", b'{"error":"Invalid item ID"}', True),
    ("GET", "/api/items/search", 200, "application/json", b"null", True),
    ("DELETE", "/api/items/x", 204, "application/json; charset=utf-8", b"", True),
    ("DELETE", "/api/items", 404, "text/plain", b"404 page not found", True),
    ("GET", "/api/items/0f", 500, "", b"", True),
    ("GET", "/api/items/0f", 409, "application/json", b'{"error":"Conflict"}', False),
    ("GET", "/api/items/0f", 400, "application/json", b'{"error":"Invalid ID"}', False),
    ("GET", "/api/items", 200, "application/json", b'[{"id":"x"}]', False),
    ("GET", "/api/items", 200, "text/plain", b"[]", False),
    ("POST", "/api/items", 201, "application/json", b"", False),
    ("GET", "/health", 200, "application/json",
     b'{"service":"kelmo-brel-core","status":"ok","extra":1}', False),
    ("POST", "/api/operations/move-item/0f", 400, "application/json",
     b'{"details":"Key: \'NewLocationID\' Error:Field validation for \'NewLocationID\''
     b' failed on the \'min\' tag","error":"Validation failed"}', False),
]


@pytest.mark.parametrize("method, path, status, content_type, body, described", CONTRACT_CASES)
def test_answer_check_catches_what_the_document_does_not_describe(
        method, path, status, content_type, body, described):
    headers = {"Content-Type": content_type} if content_type else {}
    check = lambda: contract().check(method, "http://host" + path, status, headers, body)
    if described:
        check()
    else:
        with pytest.raises(ContractError):
            check()


def chromium():
    found = os.environ.get("KB_CHROMIUM") or shutil.which("chromium")
    assert found, "headless Chromium is needed: install chromium or set KB_CHROMIUM"
    return found


def test_docs_page_lists_every_operation_in_chromium(api):
    with tempfile.TemporaryDirectory(prefix="kb-chromium-") as profile:
        args = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={profile}",
                "--enable-logging=stderr", "--v=0",
                # Let the page's script run to completion in virtual time.
                "--virtual-time-budget=15000", "--dump-dom", api.url + "/docs"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # the sandbox refuses to run as root
        run = subprocess.run(args, capture_output=True, text=True, timeout=180)
    assert run.returncode == 0, run.stderr[-2000:]
    dom = run.stdout
    console = [line for line in run.stderr.splitlines() if ":CONSOLE" in line]
    assert not [line for line in console if "Uncaught" in line], console
    # The page's policy refuses nothing it needs.
    assert not [line for line in console if "Content Security Policy" in line], console

    # The menu's scroll rails exist only once the script has mounted the page.
    assert 'class="ps__rail-y"' in dom
    missing = []
    for method, template, op in operations():
        anchor = f'tag/{op["tags"][0]}/operation/{op["operationId"]}'
        menu_item = f'data-item-id="{anchor}"'
        if menu_item not in dom or f'id="{anchor}"' not in dom:
            missing.append(f"{method} {template}")
    assert not missing, missing


class InlineScripts(html.parser.HTMLParser):
    """The text of every script element of a page, as a browser reads it."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.scripts, self._current = [], None

    def handle_starttag(self, tag, attrs):
        if tag == "script":
            assert "src" not in dict(attrs), attrs
            self._current = []

    def handle_data(self, data):
        if self._current is not None:
            self._current.append(data)

    def handle_endtag(self, tag):
        if tag == "script":
            self.scripts.append("".join(self._current))
            self._current = None


def policy_of(answer):
    """The Content-Security-Policy header as {directive: [sources]}."""
    directives = {}
    for part in answer.headers["Content-Security-Policy"].split(";"):
        name, *sources = part.split()
        directives[name] = sources
    return directives


def test_docs_policy_allows_exactly_the_page_scripts_and_no_framing(api):
    r = api.get("/docs")
    policy = policy_of(r)
    parser = InlineScripts()
    parser.feed(r.text)
    hashes = {"'sha256-%s'" % base64.b64encode(hashlib.sha256(script.encode()).digest()).decode()
              for script in parser.scripts}
    assert len(parser.scripts) >= 2
    assert set(policy["script-src"]) == hashes
    assert policy["default-src"] == ["'none'"]
    assert policy["frame-ancestors"] == ["'none'"]
    assert policy["base-uri"] == ["'none'"]
    # The document itself is data, never a page.
    assert "Content-Security-Policy" not in api.get("/openapi.yaml").headers
