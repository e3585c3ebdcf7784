"""The README's first session, pasted into bash against a running service:
every command works and the search at its end finds the placement."""

import json
import re
import subprocess
import uuid

from conftest import REPO


def session_script(url, email):
    text = (REPO / "README.md").read_text()
    section = text[text.index("## A first session"):text.index("## Routes")]
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    assert blocks, "no sh blocks in the README's first session"
    script = "\n".join(blocks)
    assert "http://localhost:8080" in script and "ada@example.com" in script
    return "set -euo pipefail\n" + script.replace("http://localhost:8080", url) \
        .replace("ada@example.com", email)


def test_the_first_session_runs_as_written(api):
    email = f"ada-{uuid.uuid4().hex[:12]}@example.com"
    proc = subprocess.run(["bash", "-c", session_script(api.url, email)],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    replies = [json.loads(line) for line in proc.stdout.splitlines()]
    registered, location, item, placement, found = replies
    assert registered["user"]["email"] == email
    assert placement["item_id"] == item["id"] and placement["location_id"] == location["id"]
    assert found["total_count"] == 1
    assert found["items"][0]["item"]["id"] == item["id"]
    assert found["items"][0]["quantity"] == 12
