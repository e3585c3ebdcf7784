"""The README as a newcomer follows it: its first session, pasted into bash
against a running service (twice, as a reader may), works: a built-in
template lays out the warehouse and the search finds the placement; its
routes table lists exactly the routes the service registers."""

import json
import re
import subprocess

from conftest import REPO, registered_routes

README = (REPO / "README.md").read_text()
API_LINE = "API=http://localhost:${SERVER_PORT:-8080}"


def session_script(url):
    section = README[README.index("## A first session"):README.index("## Routes")]
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    assert blocks, "no sh blocks in the README's first session"
    script = "\n".join(blocks)
    assert API_LINE in script
    return "set -euo pipefail\n" + script.replace(API_LINE, f"API={url}")


def test_the_first_session_runs_as_written_and_again(api):
    emails = []
    for _ in range(2):
        proc = subprocess.run(["bash", "-c", session_script(api.url)],
                              capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        replies = [json.loads(line) for line in proc.stdout.splitlines()]
        (registered, location, item, placement, retried, found, laid_out, invitation, joined,
         refused, key, read_with_key) = replies
        emails.append(registered["user"]["email"])
        assert placement["item_id"] == item["id"] and placement["location_id"] == location["id"]
        # The retry under the same key is answered as the first request was,
        # and the search still finds one placement.
        assert retried == placement
        assert found["total_count"] == 1
        assert found["items"][0]["item"]["id"] == item["id"]
        assert found["items"][0]["quantity"] == 12
        # The built-in layout, under the warehouse, created at once.
        assert laid_out["created"] == 284 and len(laid_out["root_ids"]) == 4
        # The invited viewer joins the organization and may not change it;
        # the key reads with its own role.
        assert invitation["role"] == "viewer"
        assert joined["user"]["role"] == "viewer"
        assert joined["organization"]["id"] == registered["organization"]["id"]
        assert refused == {"error": "Insufficient role"}
        assert key["key"].startswith("kbk_") and key["role"] == "viewer"
        assert read_with_key["id"] == item["id"]
    assert emails[0] != emails[1]


def test_the_routes_table_lists_every_registered_route(service):
    registered = registered_routes(service(mode="debug"))
    table = README[README.index("## Routes"):README.index("## Settings")]
    listed = set(re.findall(r"^\| (GET|POST|PUT|DELETE|PATCH) \| `([^`]+)` \|", table, re.M))
    assert listed == registered
