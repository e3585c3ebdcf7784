#!/usr/bin/python3
"""What one request costs the service: heap allocations and instructions
(callgrind's count, repeatable on a busy machine) per request of
GET /health, GET /api/items/:id and GET /api/items (20 and 200 rows).

    scripts/bench/request_cost.py --binary build/kelmo-brel-core --pg-port 55432 \
        [--requests 2000] [--skip-callgrind]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running. The script builds scripts/bench/alloc_count.c (a preloaded
counter of malloc and free calls), starts the binary with it, makes one
organization with 20 items and one with 200, and sends each endpoint a warm-up and then
exactly --requests requests over one kept-alive connection, reading the
counter before and after. Then it does the same with the binary under
valgrind --tool=callgrind, counters zeroed after the warm-up. Both counts
cover every thread of the process, the database client included.
"""

import argparse
import glob
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def service_env(args, port):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SERVER_MODE": "release",
            "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(port), "ADMIN_PORT": "0",
            "JWT_SECRET": "request-cost-secret", "DB_HOST": args.pg_host,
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


def call(conn, method, path, headers, body=None):
    conn.request(method, path, body=body, headers=headers)
    r = conn.getresponse()
    data = r.read()
    if r.status >= 300:
        raise SystemExit(f"{method} {path}: {r.status} {data[:200]!r}")
    return data


def make_organization(conn, items):
    """A new organization with that many items: its authorization header and
    the first item's id."""
    js = {"Content-Type": "application/json"}
    body = json.loads(call(conn, "POST", "/api/auth/register", js, json.dumps({
        "organization_name": "request-cost", "user_email": f"cost-{os.getpid()}-{time.time_ns()}@example.com",
        "user_password": "benchmark-password"})))
    auth = {"Authorization": f"Bearer {body['token']}"}
    first = None
    for n in range(items):
        item = json.loads(call(conn, "POST", "/api/items", {**js, **auth}, json.dumps({
            "name": f"item {n:03d}", "description": f"part number {n}", "category": f"cat{n % 5}"})))
        first = first or item["id"]
    return auth, first


def make_data(port):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    auth, first = make_organization(conn, 20)
    large, _ = make_organization(conn, 200)
    return auth, first, large


def run(port, path, headers, count):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    for _ in range(count):
        call(conn, "GET", path, headers)
    conn.close()


def endpoints(auth, item, large):
    return [("GET /health", "/health", {}),
            ("GET /api/items/:id", f"/api/items/{item}", auth),
            ("GET /api/items (20 rows)", "/api/items", auth),
            ("GET /api/items (200 rows)", "/api/items", large)]


def allocations(args, work):
    lib = os.path.join(work, "alloc_count.so")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", lib,
                    os.path.join(HERE, "alloc_count.c"), "-ldl"], check=True)
    counts = os.path.join(work, "counts")
    port = free_port()
    env = {**service_env(args, port), "LD_PRELOAD": lib, "ALLOC_COUNT_FILE": counts}
    proc = subprocess.Popen([args.binary], cwd=work, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def read():
        if os.path.exists(counts):
            os.unlink(counts)
        proc.send_signal(signal.SIGUSR2)
        for _ in range(100):
            if os.path.exists(counts) and os.path.getsize(counts) > 0:
                break
            time.sleep(0.02)
        words = open(counts).read().split()
        return int(words[1]), int(words[3])

    try:
        wait_ready(port, 20)
        rows = []
        for name, path, headers in endpoints(*make_data(port)):
            run(port, path, headers, args.warmup)
            time.sleep(0.2)
            a0, f0 = read()
            run(port, path, headers, args.requests)
            time.sleep(0.2)
            a1, f1 = read()
            rows.append((name, (a1 - a0) / args.requests, (f1 - f0) / args.requests))
        return rows
    finally:
        proc.terminate()
        proc.wait(20)


def instructions(args, work):
    port = free_port()
    out = os.path.join(work, "callgrind.out")
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}.%p",
                             "--dump-instr=no", args.binary], cwd=work,
                            env=service_env(args, port),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def control(flag):
        subprocess.run(["callgrind_control", flag, str(proc.pid)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def total_since_zero():
        before = set(glob.glob(out + ".*"))
        control("-d")
        for _ in range(200):
            new = set(glob.glob(out + ".*")) - before
            if new:
                break
            time.sleep(0.05)
        path = max(new, key=os.path.getmtime)
        time.sleep(0.2)
        for line in open(path):
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
        raise SystemExit("no totals in " + path)

    try:
        wait_ready(port, 120)
        rows = []
        for name, path, headers in endpoints(*make_data(port)):
            run(port, path, headers, args.warmup)
            control("-z")
            run(port, path, headers, args.requests)
            rows.append((name, total_since_zero() / args.requests))
        return rows
    finally:
        proc.terminate()
        proc.wait(60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--requests", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=300)
    parser.add_argument("--skip-callgrind", action="store_true")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    with tempfile.TemporaryDirectory(prefix="kb-cost-") as work:
        print(f"{args.requests} requests per endpoint over one connection")
        print(f"{'endpoint':<26} {'allocs/req':>10} {'frees/req':>10} {'instr/req':>10}")
        heap = allocations(args, work)
        ir = {} if args.skip_callgrind else dict(instructions(args, work))
        for name, allocs, frees in heap:
            cost = f"{ir[name]:>10.0f}" if name in ir else f"{'-':>10}"
            print(f"{name:<26} {allocs:>10.1f} {frees:>10.1f} {cost}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
