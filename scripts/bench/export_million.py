#!/usr/bin/python3
"""Measures the CSV export of one organization holding 1,000,000 placements:
rows per second of GET /api/operations/placements/export read as fast as the
client can, side by side with PostgreSQL's own COPY ... TO STDOUT (CSV) of
the same rows in the same order through psql, in interleaved rounds; and the
service's memory growth while it exports (the peak resident memory, VmHWM,
over the resident memory of the idle service before, on a fresh service per
round), also for a client that reads slowly for --slow-seconds and leaves.

    scripts/bench/export_million.py --binary build/kelmo-brel-core \
        --pg-port 55432 [--pg-host 127.0.0.1] [--placements 1000000] \
        [--rounds 3] [--slow-seconds 5]

SERVER_CPUS pins the service, LOAD_CPUS this script and psql, DB_CPUS the
cluster (cluster_cpus.sh); the first line of the output says where each runs.
The database (roles kelmo_user and kelmo_migrate, database kelmo_brel,
migrations applied) must be running; the organization is generated once by
search_million.py's helpers and reused. The data is loaded as kelmo_migrate:
only the tables' owner may load placements without their ledger entries.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import search_million  # noqa: E402

ROUTE = "/api/operations/placements/export"
MIB = 1024  # kB per MiB, as /proc gives kB


def settled_rss(pid, quiet=1.0, limit=30.0):
    """VmRSS once it has stopped changing by more than 1 MiB for `quiet`
    seconds (or after `limit`), in kB."""
    deadline = time.monotonic() + limit
    last, since = search_million.memory(pid)["VmRSS"], time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = search_million.memory(pid)["VmRSS"]
        if abs(now - last) > MIB:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def fresh_service(args, org):
    proc, url, token = search_million.start_service(args, org, tempfile.mkdtemp(prefix="kb-bench-"))
    headers = {"Authorization": f"Bearer {token}"}
    # One small export first, so that the statements are prepared and the
    # pool is open before the idle memory is read.
    requests.get(url + "/api/items/export", headers=headers, timeout=60).raise_for_status()
    return proc, url, headers, settled_rss(proc.pid)


def service_round(args, org):
    """(rows, seconds, growth in kB) of one export read at full speed."""
    proc, url, headers, idle = fresh_service(args, org)
    try:
        rows = 0
        started = time.monotonic()
        with requests.get(url + ROUTE, headers=headers, stream=True, timeout=600) as r:
            r.raise_for_status()
            for chunk in r.iter_content(chunk_size=1 << 20):
                rows += chunk.count(b"\r\n")
        seconds = time.monotonic() - started
        return rows - 1, seconds, search_million.memory(proc.pid)["VmHWM"] - idle
    finally:
        proc.terminate()
        proc.wait()


def copy_round(args, org):
    """(rows, seconds) of the same rows in the same order by psql's COPY."""
    sql = ("COPY (SELECT id, organization_id, item_id, location_id, quantity, created_at"
           f" FROM item_placements WHERE organization_id = '{org}'"
           " ORDER BY created_at DESC, id DESC) TO STDOUT WITH (FORMAT csv, HEADER)")
    cmd = ["/usr/bin/psql", "-X", "-q", "-At", "-h", args.pg_host, "-p", str(args.pg_port),
           "-U", "kelmo_user", "-d", "kelmo_brel", "-c", sql]
    started = time.monotonic()
    rows = 0
    with subprocess.Popen(cmd, stdout=subprocess.PIPE) as proc:
        while True:
            chunk = proc.stdout.read(1 << 20)
            if not chunk:
                break
            rows += chunk.count(b"\n")
    return rows - 1, time.monotonic() - started


def slow_round(args, org):
    """The growth in kB while a client reads 64 KiB every 50 ms for
    --slow-seconds and then leaves, and the bytes it read."""
    proc, url, headers, idle = fresh_service(args, org)
    try:
        port = int(url.rsplit(":", 1)[1])
        with socket.socket() as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            sock.connect(("127.0.0.1", port))
            sock.sendall((f"GET {ROUTE} HTTP/1.1\r\nHost: x\r\n"
                          f"Authorization: {headers['Authorization']}\r\n\r\n").encode())
            read, deadline = 0, time.monotonic() + args.slow_seconds
            while time.monotonic() < deadline:
                read += len(sock.recv(65536))
                time.sleep(0.05)
            growth = search_million.memory(proc.pid)["VmHWM"] - idle
        return growth, read
    finally:
        proc.terminate()
        proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--placements", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--slow-seconds", type=float, default=5.0)
    args = parser.parse_args()
    print(search_million.pin_load(args))
    org = search_million.ensure_data(args)

    service_rates, copy_rates, growths = [], [], []
    for n in range(args.rounds):
        rows, seconds, growth = service_round(args, org)
        assert rows == args.placements, rows
        copied, copy_seconds = copy_round(args, org)
        assert copied == args.placements, copied
        service_rates.append(rows / seconds)
        copy_rates.append(copied / copy_seconds)
        growths.append(growth)
        print(f"round {n + 1}: export {rows / seconds:,.0f} rows/s ({seconds:.2f}s),"
              f" COPY {copied / copy_seconds:,.0f} rows/s ({copy_seconds:.2f}s),"
              f" memory growth {growth / MIB:.1f} MiB")
    ratio = statistics.median(s / c for s, c in zip(service_rates, copy_rates))
    print(f"median: export {statistics.median(service_rates):,.0f} rows/s,"
          f" COPY {statistics.median(copy_rates):,.0f} rows/s, export/COPY {ratio:.2f};"
          f" memory growth at most {max(growths) / MIB:.1f} MiB")
    growth, read = slow_round(args, org)
    print(f"slow reader: read {read / (1 << 20):.1f} MiB in {args.slow_seconds:.0f}s,"
          f" memory growth {growth / MIB:.1f} MiB")


if __name__ == "__main__":
    main()
