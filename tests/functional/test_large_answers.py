"""Answers too large to hold at once: a search page of any size is sent in
chunks as it is produced, with the very bytes (and Link) that the same page
read a part at a time gives; a client that does not read holds the
service back instead of making the answer pile up in its memory; a part
that cannot be read cuts the answer short, so the client can tell."""

import json
import re
import socket
import urllib.parse

import pytest
import requests
from prometheus_client.parser import text_string_to_metric_families

from conftest import UNRECORDED, Org, wait_for
from fault_proxy import FaultProxy

SEARCH = "/api/operations/search"
PREFIX = "kelmo_brel_core_"
PLACEMENTS = 9000
# The size of the pages a large one is compared with: each is sent whole.
PART = 300
# What a streamed answer may hold in the service at once: the connection's
# send budget (256 KiB) and one part of 2,000 matches rendered (well under
# 1 MiB), with room to spare; the answers below are far larger.
HELD_BOUND = 4 << 20


def spread_placements(org, sql, count, items, locations):
    sql(UNRECORDED + "INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,"
        " created_at) SELECT gen_random_uuid(), $1, ($2::uuid[])[1 + n % $4],"
        " ($3::uuid[])[1 + (n / $4) % $5], 1 + n % 50, now() FROM generate_series(1, $6) n",
        org.id, "{" + ",".join(items) + "}", "{" + ",".join(locations) + "}",
        len(items), len(locations), count)


@pytest.fixture(scope="module")
def stock(api, sql):
    """9,000 placements over six items (three named alike) at four locations,
    so that a text filter matches more than the service pages directly."""
    org = Org(api)
    items = [org.item("Twin", "long description " * 8, "pair") for _ in range(3)]
    items += [org.item("Solo", "other", "single") for _ in range(3)]
    locations = [org.location(f"Bay {n}") for n in range(4)]
    spread_placements(org, sql, PLACEMENTS, items, locations)
    return org


def split_page(body):
    """The raw text of a page's matches and the page's own frame around them."""
    text = body.decode()
    if '"items":null' in text:
        return "", None, None
    start = text.index("[") + 1
    end = text.rindex("]")
    return text[start:end], text[:start], text[end:]


def in_parts(org, params, page_size, part=PART):
    """The bytes and the next cursor of the page `params` asks for, built
    from the pages of `part` matches that cover it (each sent whole)."""
    assert page_size % part == 0
    first_page = int(params.get("page", 1))
    start = (first_page - 1) * page_size // part + 1
    inner, frame, cursor = [], None, None
    target = dict(params, page_size=part)
    for n in range(page_size // part):
        if "after" not in params:
            target["page"] = start + n
        elif n > 0:
            target["after"] = cursor
        r = org.call("GET", SEARCH, params=target)
        assert r.status_code == 200, r.text
        assert "Transfer-Encoding" not in r.headers
        matches, head, tail = split_page(r.content)
        frame = frame or (head, tail)
        assert frame[0] is not None
        if matches:
            inner.append(matches)
        cursor = next_cursor(r)
    return (frame[0] + ",".join(inner) + frame[1]).encode(), cursor


def next_cursor(r):
    link = r.headers.get("Link")
    if link is None:
        return None
    target = re.fullmatch(r'<([^>]*)>; rel="next"', link).group(1)
    return urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)["after"][0]


PAGES = [
    ({"page": 1}, 9000),                 # every match: no Link
    ({"page": 2}, 3000),                 # matches follow: a Link
    ({"page": 2}, 5100),                 # the last page, shorter than asked
    ({"q": "twin"}, 3000),               # a filter past the directly paged bound
    ({"q": "twin", "page": 2}, 2100),    # ranked, then the rest after its key
]


@pytest.mark.parametrize("params,page_size", PAGES, ids=[str(p) for p in PAGES])
def test_a_large_page_is_chunked_with_the_bytes_of_its_parts(stock, params, page_size):
    expected, cursor = in_parts(stock, params, page_size)
    r = stock.call("GET", SEARCH, params={**params, "page_size": page_size})
    assert r.status_code == 200
    assert r.headers["Transfer-Encoding"] == "chunked"
    assert "Content-Length" not in r.headers
    assert r.headers["Content-Type"] == "application/json; charset=utf-8"
    assert r.content == expected
    assert next_cursor(r) == cursor


def test_a_page_after_a_cursor_is_chunked_alike(stock):
    first = stock.call("GET", SEARCH, params={"page_size": 500})
    after = next_cursor(first)
    expected, cursor = in_parts(stock, {"after": after}, 3900)
    r = stock.call("GET", SEARCH, params={"after": after, "page_size": 3900})
    assert r.headers["Transfer-Encoding"] == "chunked"
    assert r.content == expected
    assert cursor is not None and next_cursor(r) == cursor


def test_a_page_within_the_budget_keeps_its_length(stock):
    r = stock.call("GET", SEARCH, params={"page_size": 3})
    assert r.status_code == 200
    assert int(r.headers["Content-Length"]) == len(r.content)
    assert "Transfer-Encoding" not in r.headers
    assert len(r.json()["items"]) == 3


def gauges(svc):
    r = requests.get(svc.admin_url + "/metrics", timeout=10)
    values = {}
    for family in text_string_to_metric_families(r.text):
        for sample in family.samples:
            values[sample.name] = sample.value
    return (values[PREFIX + "http_streaming_answers"],
            values[PREFIX + "http_streaming_held_bytes"])


def read_chunked(sock, complete=True):
    """The head and the decoded body of a chunked answer read to its end:
    its last chunk when `complete`, else the connection's end before it."""
    data = b""
    while b"\r\n\r\n" not in data:
        data += sock.recv(65536)
    head, rest = data.split(b"\r\n\r\n", 1)
    body = b""
    while True:
        while b"\r\n" not in rest:
            more = sock.recv(1 << 20)
            if not more and not complete:
                return head, body
            assert more, "the answer ended early"
            rest += more
        size_line, rest = rest.split(b"\r\n", 1)
        size = int(size_line, 16)
        while len(rest) < size + 2:
            more = sock.recv(1 << 20)
            if not more and not complete:
                return head, body + rest[:size]
            assert more, "the answer ended early"
            rest += more
        body, rest = body + rest[:size], rest[size + 2:]
        if size == 0:
            assert complete, "the answer came whole"
            return head, body


def ask(port, org, target, receive_buffer=None):
    """A socket that has sent GET target with org's token."""
    sock = socket.socket()
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.connect(("127.0.0.1", port))
    sock.sendall((f"GET {target} HTTP/1.1\r\nHost: x\r\n"
                  f"Authorization: {org.headers['Authorization']}\r\n\r\n").encode())
    return sock


def test_a_client_that_does_not_read_holds_the_answer_back(service, sql):
    svc = service()
    org = Org(svc)
    items = [org.item(f"Part {n}", "a long description " * 20) for n in range(10)]
    locations = [org.location(f"Aisle {n}") for n in range(10)]
    spread_placements(org, sql, 40000, items, locations)
    expected = org.call("GET", SEARCH, params={"page_size": 40000}).content
    assert len(expected) > 4 * HELD_BOUND
    assert wait_for(lambda: gauges(svc) == (0, 0))

    with ask(svc.port, org, f"{SEARCH}?page_size=40000", receive_buffer=4096) as sock:
        # The answer has begun and stays unfinished while nothing is read;
        # what the service holds of it stays within the budget's bound.
        assert wait_for(lambda: gauges(svc)[0] == 1)
        held = [gauges(svc)[1] for _ in range(20)]
        assert all(0 < h <= HELD_BOUND for h in held), held
        assert gauges(svc)[0] == 1
        head, body = read_chunked(sock)
    assert b"Transfer-Encoding: chunked" in head
    assert body == expected
    assert wait_for(lambda: gauges(svc) == (0, 0))


def test_a_client_that_leaves_mid_answer_ends_it(service, sql):
    svc = service()
    org = Org(svc)
    items = [org.item(f"Part {n}", "a long description " * 20) for n in range(10)]
    locations = [org.location(f"Aisle {n}") for n in range(10)]
    spread_placements(org, sql, 20000, items, locations)
    sock = ask(svc.port, org, f"{SEARCH}?page_size=20000")
    assert wait_for(lambda: gauges(svc)[0] == 1)
    sock.recv(1024)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    sock.close()
    assert wait_for(lambda: gauges(svc) == (0, 0))
    assert org.call("GET", SEARCH, params={"page_size": 1}).status_code == 200


def test_a_part_that_fails_cuts_the_answer_short(service, sql, pg):
    with FaultProxy(pg.port) as proxy:
        svc = service(env={"DB_PORT": str(proxy.port)})
        org = Org(svc)
        # Matches of about 2 kB: the first part (5,000 of them) is more than
        # the sockets between service and client can take unread.
        items = [org.item(f"Part {n}", "d" * 2000) for n in range(10)]
        locations = [org.location(f"Aisle {n}") for n in range(10)]
        spread_placements(org, sql, 20000, items, locations)
        whole = org.call("GET", SEARCH, params={"page_size": 20000}).content
        with ask(svc.port, org, f"{SEARCH}?page_size=20000", receive_buffer=4096) as sock:
            assert wait_for(lambda: gauges(svc)[0] == 1)
            # The next part can no longer be read.
            proxy.refuse()
            proxy.cut()
            head, body = read_chunked(sock, complete=False)
        assert b"HTTP/1.1 200 OK" in head and b"Transfer-Encoding: chunked" in head
        assert 0 < len(body) < len(whole)
        assert whole.startswith(body)
        assert wait_for(lambda: gauges(svc) == (0, 0))
        proxy.forward()
        assert wait_for(lambda: org.call("GET", SEARCH, params={"page_size": 1}).status_code
                        == 200)
