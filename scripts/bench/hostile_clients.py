#!/usr/bin/python3
"""Measures what hostile clients cost the service: resident memory with
1,000 kept-alive connections that each sent one 1 MiB body, with slow readers
that ask for a large item list and never read, and whether /health is
answered while 1,100 sockets trickle a request under a 1,024-descriptor limit.

    scripts/bench/hostile_clients.py --binary build/kelmo-brel-core \
        --pg-port 55432 [--pg-host 127.0.0.1] [--readers 100] [--write-timeout 5]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running. Each case starts the binary afresh on a free port (the slow
readers with SERVER_WRITE_TIMEOUT set to --write-timeout). Memory is VmRSS
from /proc/<pid>/status, printed as the growth over the idle service.
"""

import argparse
import os
import resource
import signal
import socket
import subprocess
import tempfile
import time
import uuid

import requests

MIB = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    def __init__(self, args, env=None, prefix=()):
        self.port = free_port()
        self.workdir = tempfile.mkdtemp(prefix="kb-bench-")
        full = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(self.port),
                "SERVER_MODE": "release", "JWT_SECRET": "bench-" + uuid.uuid4().hex,
                "DB_HOST": args.pg_host, "DB_PORT": str(args.pg_port),
                "DB_USER": "kelmo_user", "DB_NAME": "kelmo_brel", **(env or {})}
        self.proc = subprocess.Popen([*prefix, args.binary], cwd=self.workdir, env=full,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the service did not start")

    def rss_mib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def read_answer(sock):
    """Reads one answer with a Content-Length; gives its status."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        rest += sock.recv(65536)
    return int(head.split()[1])


def held_bodies(args):
    svc = Service(args)
    try:
        before = svc.rss_mib()
        body = b'{"name": "' + b"x" * (MIB - 13) + b'"}'
        held = []
        for _ in range(1000):
            s = socket.create_connection(("127.0.0.1", svc.port))
            s.sendall(b"POST /api/items HTTP/1.1\r\nHost: b\r\nContent-Length: %d\r\n\r\n"
                      % len(body) + body)
            read_answer(s)
            held.append(s)
        time.sleep(1)
        print(f"1,000 connections after a 1 MiB body each: +{svc.rss_mib() - before:.1f} MiB")
        for s in held:
            s.close()
    finally:
        svc.stop()


def slow_readers(args):
    svc = Service(args, env={"SERVER_WRITE_TIMEOUT": str(args.write_timeout)})
    try:
        email = f"bench-{uuid.uuid4().hex[:10]}@example.com"
        r = requests.post(svc.url + "/api/auth/register", json={
            "organization_name": "bench slow readers", "user_email": email,
            "user_password": "password123", "organization_type": "warehouse"})
        r.raise_for_status()
        token, org = r.json()["token"], r.json()["organization"]["id"]
        subprocess.run(["/usr/bin/psql", "-X", "-q", "-h", args.pg_host, "-p", str(args.pg_port),
                        "-U", "kelmo_user", "-d", "kelmo_brel", "-c",
                        "INSERT INTO items (id, organization_id, name, description, category, "
                        "created_at) SELECT gen_random_uuid(), '" + org + "', 'item ' || n, "
                        "repeat('d', 3000), 'c', now() FROM generate_series(1, 4000) n"],
                       check=True)
        before = svc.rss_mib()
        readers = []
        for _ in range(args.readers):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", svc.port))
            s.sendall(b"GET /api/items HTTP/1.1\r\nHost: b\r\nAuthorization: Bearer "
                      + token.encode() + b"\r\n\r\n")
            readers.append(s)
        asked = time.monotonic()
        time.sleep(args.write_timeout / 2)
        print(f"{args.readers} slow readers of a 12 MB list, held: "
              f"+{svc.rss_mib() - before:.1f} MiB")
        for later in (args.write_timeout + 3, 2 * args.write_timeout + 5):
            time.sleep(max(0.0, asked + later - time.monotonic()))
            print(f"  {later} s after they asked (write time-out {args.write_timeout} s): "
                  f"+{svc.rss_mib() - before:.1f} MiB")
        for s in readers:
            s.close()
        subprocess.run(["/usr/bin/psql", "-X", "-q", "-h", args.pg_host, "-p", str(args.pg_port),
                        "-U", "kelmo_user", "-d", "kelmo_brel", "-c",
                        f"DELETE FROM organizations WHERE id = '{org}'"], check=True)
    finally:
        svc.stop()


def trickling(args):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    svc = Service(args, prefix=["prlimit", f"--nofile=1024:{hard}", "--"])
    try:
        tricklers = []
        for _ in range(1100):
            s = socket.create_connection(("127.0.0.1", svc.port))
            s.sendall(b"GET /health HTTP/1.1\r\nX-")
            tricklers.append(s)
        answered, slowest = 0, 0.0
        for _ in range(20):
            started = time.monotonic()
            try:
                if requests.get(svc.url + "/health", timeout=5).status_code == 200:
                    answered += 1
            except requests.RequestException:
                pass
            slowest = max(slowest, time.monotonic() - started)
        print(f"/health with 1,100 trickling sockets, 1,024 descriptors: {answered}/20 "
              f"answered, slowest {slowest * 1000:.1f} ms")
        for s in tricklers:
            s.close()
    finally:
        svc.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--readers", type=int, default=100)
    parser.add_argument("--write-timeout", type=int, default=5)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    held_bodies(args)
    slow_readers(args)
    trickling(args)


if __name__ == "__main__":
    main()
