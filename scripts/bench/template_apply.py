#!/usr/bin/python3
"""How long applying a location template takes, by its size, against
creating the same locations one POST /api/locations at a time.

    scripts/bench/template_apply.py --binary build/kelmo-brel-core --pg-port 55432 \
        [--rounds 5] [--singles 1000]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running. The script starts the binary, registers one organization with two
templates of 1,000 and 10,000 locations (A{1-n} x B{1-99}), and then, in
rounds that alternate the sizes, applies each under a fresh parent and times
the whole request over one kept-alive connection. It also times --singles
POST /api/locations on the same connection. It prints the medians, the ratio
of the two sizes (10 for a cost linear in the size) and the cost per location
of a single POST against that of the larger application.
"""

import argparse
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import uuid


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def service_env(args, port):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SERVER_MODE": "release",
            "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(port), "ADMIN_PORT": "0",
            "JWT_SECRET": "template-apply-secret", "DB_HOST": args.pg_host,
            "DB_PORT": str(args.pg_port), "DB_USER": "kelmo_user", "DB_NAME": "kelmo_brel",
            "DB_SSLMODE": "disable"}


def wait_ready(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            c.request("GET", "/health")
            if c.getresponse().status == 200:
                return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("the service did not answer /health")


def call(conn, method, path, headers, body, expect):
    conn.request(method, path, body=json.dumps(body), headers=headers)
    r = conn.getresponse()
    data = r.read()
    if r.status != expect:
        raise SystemExit(f"{method} {path}: {r.status} {data[:200]!r}")
    return json.loads(data)


def timed(f):
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--pg-host", default="127.0.0.1")
    p.add_argument("--pg-port", type=int, required=True)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--singles", type=int, default=1000)
    args = p.parse_args()

    port = free_port()
    work = tempfile.mkdtemp(prefix="template-apply-")
    proc = subprocess.Popen([os.path.abspath(args.binary)], cwd=work,
                            env=service_env(args, port), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        wait_ready(port, 30)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        js = {"Content-Type": "application/json"}
        reg = call(conn, "POST", "/api/auth/register", js, {
            "organization_name": "bench-templates", "user_password": "password123",
            "user_email": f"bench-{uuid.uuid4().hex[:12]}@example.com"}, 201)
        auth = {**js, "Authorization": "Bearer " + reg["token"]}

        sizes = {}
        for tops in (10, 100):
            nodes = [{"name": f"A{{1-{tops}}}", "type": "a", "address": "Hall",
                      "children": [{"name": "B{1-99}", "type": "b"}]}]
            made = call(conn, "POST", "/api/templates", auth,
                        {"name": f"{tops * 100}", "nodes": nodes}, 201)
            sizes[made["location_count"]] = made["id"]

        def parent():
            return call(conn, "POST", "/api/locations", auth,
                        {"name": uuid.uuid4().hex, "address": "Site", "type": "site"}, 201)["id"]

        def apply(template, count):
            body = {"parent_id": parent()}
            def run():
                created = call(conn, "POST", f"/api/templates/{template}/apply", auth, body, 201)
                assert created["created"] == count
            return timed(run)

        # A warm-up of each, then the rounds, the sizes alternating.
        for count, template in sizes.items():
            apply(template, count)
        times = {count: [] for count in sizes}
        for _ in range(args.rounds):
            for count, template in sizes.items():
                times[count].append(apply(template, count))

        top = parent()

        def singles():
            for i in range(args.singles):
                call(conn, "POST", "/api/locations", auth,
                     {"name": f"B{i}", "address": "Hall", "type": "b", "parent_id": top}, 201)
        single = timed(singles) / args.singles
    finally:
        proc.terminate()
        proc.wait(30)

    small, large = sorted(times)
    medians = {count: statistics.median(t) for count, t in times.items()}
    for count in (small, large):
        print(f"apply {count:>6} locations: median {medians[count] * 1000:8.1f} ms "
              f"({', '.join(f'{t * 1000:.0f}' for t in times[count])})")
    print(f"single POST /api/locations: {single * 1e6:8.1f} us each ({args.singles} in a row)")
    print(f"ratio {large}/{small} apply: {medians[large] / medians[small]:.2f}"
          f" (sizes {large / small:.0f}x)")
    print(f"per location, single POST / {large} apply: "
          f"{single / (medians[large] / large):.1f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
