#!/usr/bin/python3
"""Measures the change feed's live streams: what --streams idle streams cost
an instance (resident memory, and CPU time over --seconds against the same
instance with none open, measured back to back), and the latency from a
change's commit to its event on a stream of another instance (the change is
made through instance B; the time runs from B's 201 answer, which comes
after the commit, to the event's arrival on instance A's stream), with the
idle streams open.

    scripts/bench/feed_streams.py --binary build/kelmo-brel-core \
        --pg-port 25682 [--pg-host 127.0.0.1] [--streams 1000] \
        [--seconds 30] [--events 500]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running (scripts/db-cluster.sh start). Writes one organization with a
few hundred placements.
"""

import argparse
import os
import random
import socket
import subprocess
import tempfile
import threading
import time
import uuid

import requests

CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(args, secret):
    port = free_port()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SERVER_MODE": "release",
           "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(port), "ADMIN_PORT": "0",
           "JWT_SECRET": secret, "DB_HOST": args.pg_host, "DB_PORT": str(args.pg_port),
           "DB_USER": "kelmo_user", "DB_NAME": "kelmo_brel", "DB_SSLMODE": "disable",
           "SSE_MAX_STREAMS": str(args.streams + 10)}
    proc = subprocess.Popen([os.path.abspath(args.binary)], cwd=tempfile.mkdtemp(prefix="kb-feed-"),
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}"
    for _ in range(200):
        try:
            requests.get(url + "/health", timeout=1)
            return proc, url, port
        except requests.ConnectionError:
            time.sleep(0.05)
    raise RuntimeError("service did not start")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime + stime


def open_stream(port, token):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall((f"GET /api/operations/events/stream HTTP/1.1\r\nHost: b\r\n"
                  f"Accept: text/event-stream\r\nAuthorization: Bearer {token}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("stream refused")
        head += chunk
    if not head.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(head.split(b"\r\n", 1)[0].decode())
    return sock


def settled(pid, quiet=2.0, limit=30.0):
    deadline = time.monotonic() + limit
    last, since = rss_kib(pid), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = rss_kib(pid)
        if abs(now - last) > 256:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def idle_cpu(pid, seconds):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--streams", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--events", type=int, default=500)
    args = parser.parse_args()

    secret = "bench-" + uuid.uuid4().hex
    a, url_a, port_a = start(args, secret)
    b, url_b, _ = start(args, secret)
    try:
        reply = requests.post(url_a + "/api/auth/register", json={
            "organization_name": "Feed bench", "user_email": f"feed-{uuid.uuid4().hex}@example.com",
            "user_password": "correct-horse", "organization_type": "warehouse"}).json()
        token = reply["token"]
        headers = {"Authorization": f"Bearer {token}"}
        location = requests.post(url_a + "/api/locations", headers=headers, json={
            "name": "Dock", "address": "1 Quay", "type": "warehouse"}).json()["id"]
        item = requests.post(url_a + "/api/items", headers=headers, json={"name": "Crate"}).json()["id"]

        time.sleep(1)
        base_rss = settled(a.pid)
        cpu_none = idle_cpu(a.pid, args.seconds)
        streams = [open_stream(port_a, token) for _ in range(args.streams)]
        with_rss = settled(a.pid)
        cpu_streams = idle_cpu(a.pid, args.seconds)
        print(f"idle instance: {base_rss / 1024:.1f} MiB resident, {cpu_none * 100:.2f} % of a core")
        print(f"with {args.streams} idle streams: {with_rss / 1024:.1f} MiB resident "
              f"(+{(with_rss - base_rss) / 1024:.1f} MiB, {(with_rss - base_rss) / args.streams:.1f} "
              f"KiB per stream), {cpu_streams * 100:.2f} % of a core "
              f"(ratio {cpu_streams / max(cpu_none, 1e-9):.2f})")

        # The latency probe: one of the open streams, read by a thread.
        probe = streams[0]
        arrived = {}
        stop = threading.Event()

        def read():
            buffered = b""
            probe.settimeout(0.5)
            while not stop.is_set():
                try:
                    data = probe.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    return
                now = time.monotonic()
                buffered += data
                while b'"placement_id":"' in buffered:
                    start_at = buffered.index(b'"placement_id":"') + 16
                    if len(buffered) < start_at + 36:
                        break
                    arrived.setdefault(buffered[start_at:start_at + 36].decode(), now)
                    buffered = buffered[start_at + 36:]

        reader = threading.Thread(target=read)
        reader.start()
        session = requests.Session()
        answered = {}
        for _ in range(args.events):
            r = session.post(url_b + "/api/operations/place-item", headers=headers, json={
                "item_id": item, "location_id": location, "quantity": 1})
            answered[r.json()["id"]] = time.monotonic()
            time.sleep(random.uniform(0, 0.05))
        deadline = time.monotonic() + 10
        while len(arrived) < len(answered) and time.monotonic() < deadline:
            time.sleep(0.05)
        stop.set()
        reader.join()
        latencies = [(arrived[p] - t) * 1000 for p, t in answered.items() if p in arrived]
        print(f"commit -> stream on the other instance, {len(latencies)} of {len(answered)} events: "
              f"p50 {percentile(latencies, 50):.0f} ms, p99 {percentile(latencies, 99):.0f} ms, "
              f"max {max(latencies):.0f} ms")
        for s in streams:
            s.close()
    finally:
        for proc in (a, b):
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
