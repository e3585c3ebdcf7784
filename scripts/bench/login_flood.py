#!/usr/bin/python3
"""Measures what a flood of logins whose clients give up costs the service:
the CPU it burns for them and how long a genuine login sent after them takes.

    scripts/bench/login_flood.py --binary build/kelmo-brel-core --pg-port 55432 \
        [--logins 2000] [--leave-after 0.5] [--hash-queue N]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running. The script starts the binary on a free port (with its descriptor
limit raised to the hard limit), registers one user, opens --logins
connections that each send that user's login, closes them all after
--leave-after seconds, and then times one more login. The CPU figure is the
service's user and system time from the first flood connection until it has
been idle for a second (/proc/<pid>/stat); answers received before leaving
are counted by status.
"""

import argparse
import collections
import json
import os
import resource
import select
import socket
import subprocess
import tempfile
import time
import uuid

import requests

PASSWORD = "flood-password"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_service(args, port):
    env = {"PATH": "/usr/bin:/bin", "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(port),
           "SERVER_MODE": "release", "DB_HOST": args.pg_host, "DB_PORT": str(args.pg_port),
           "JWT_SECRET": "flood-" + uuid.uuid4().hex}
    if args.hash_queue:
        env["PASSWORD_HASH_QUEUE"] = str(args.hash_queue)
    proc = subprocess.Popen([os.path.abspath(args.binary)], cwd=tempfile.mkdtemp(prefix="kb-flood-"), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    for _ in range(300):
        try:
            if requests.get(base + "/health", timeout=1).ok:
                return proc, base
        except requests.ConnectionError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("the service did not start")


def login_bytes(email):
    body = json.dumps({"email": email, "password": PASSWORD}).encode()
    return (b"POST /api/auth/login HTTP/1.1\r\nHost: flood\r\nContent-Type: application/json\r\n"
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--logins", type=int, default=2000)
    parser.add_argument("--leave-after", type=float, default=0.5)
    parser.add_argument("--hash-queue", type=int, default=0)
    args = parser.parse_args()

    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    proc, base = start_service(args, free_port())
    try:
        email = f"flood-{uuid.uuid4().hex[:12]}@example.com"
        r = requests.post(base + "/api/auth/register", json={
            "organization_name": "flood", "user_email": email, "user_password": PASSWORD,
            "organization_type": "bench"})
        r.raise_for_status()

        port = int(base.rsplit(":", 1)[1])
        request = login_bytes(email)
        cpu_before = cpu_seconds(proc.pid)
        socks = []
        for _ in range(args.logins):
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(request)
            socks.append(sock)
        time.sleep(args.leave_after)
        statuses = collections.Counter()
        poller = select.poll()
        for sock in socks:
            poller.register(sock, select.POLLIN)
        by_fd = {sock.fileno(): sock for sock in socks}
        for fd, _ in poller.poll(0):
            head = by_fd[fd].recv(65536)
            if head.startswith(b"HTTP/1.1 "):
                statuses[int(head.split()[1])] += 1
        for sock in socks:
            sock.close()

        started = time.monotonic()
        r = requests.post(base + "/api/auth/login", json={"email": email, "password": PASSWORD},
                          timeout=120)
        genuine = time.monotonic() - started

        # Idle: no CPU used over a whole second.
        last = cpu_seconds(proc.pid)
        while True:
            time.sleep(1)
            now = cpu_seconds(proc.pid)
            if now - last < 0.05:
                break
            last = now
        spent = now - cpu_before
        print(f"logins {args.logins}, clients left after {args.leave_after}s")
        print(f"answered before leaving: {dict(statuses) or 'none'}")
        print(f"service CPU for the flood: {spent:.1f}s")
        print(f"genuine login afterwards: {r.status_code} in {genuine:.2f}s")
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
