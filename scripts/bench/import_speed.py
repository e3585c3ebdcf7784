#!/usr/bin/python3
"""Measures the CSV imports: --items items in one POST /api/items/import and
--placements placements in one POST /api/operations/placements/import (over
--locations locations, themselves imported first), each on a fresh service so
that its peak resident memory (VmHWM) is its own: the time of each import
and the memory it added over the service's settled idle memory, and the CPU
time the service itself used meanwhile. Beside them,
in the same run, the same kind of rows created one request at a time
(--single of each, POST /api/items and POST /api/operations/place-item), so
that the speed is also a ratio measured on the same machine at the same time.

    scripts/bench/import_speed.py --binary build/kelmo-brel-core \
        --pg-port 25686 [--pg-host 127.0.0.1] [--items 100000] \
        [--placements 1000000] [--locations 1000] [--single 2000]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running; every run registers organizations of its own. The bodies are
built in this script's memory and sent chunked, so the service reads them
as they arrive. A file of 1,000,000 placements is about 76 MB, past the
default IMPORT_MAX_BYTES of 64 MiB: the services here get a bound of 256 MiB.
SERVER_CPUS pins the service (as for the other benchmarks).
"""

import argparse
import os
import sys
import tempfile
import threading
import time
import uuid

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import search_million  # noqa: E402

MIB = 1024  # kB per MiB, as /proc gives kB
CHUNK = 256 * 1024


class Service:
    """A fresh service and an organization registered on it."""

    def __init__(self, args):
        self.workdir = tempfile.mkdtemp(prefix="kb-bench-import-")
        self.proc, self.url, _ = search_million.start_service(
            args, str(uuid.uuid4()), self.workdir, IMPORT_MAX_BYTES=str(256 << 20))
        r = requests.post(self.url + "/api/auth/register", timeout=30, json={
            "organization_name": "bench-import", "user_email": f"{uuid.uuid4().hex}@bench.example",
            "user_password": "password123"})
        r.raise_for_status()
        self.headers = {"Authorization": "Bearer " + r.json()["token"]}

    def settled(self):
        return settle(self.proc.pid)

    def post(self, path, **kw):
        kw.setdefault("headers", self.headers)
        r = requests.post(self.url + path, timeout=600, **kw)
        r.raise_for_status()
        return r.json()

    def get(self, path):
        r = requests.get(self.url + path, headers=self.headers, timeout=600)
        r.raise_for_status()
        return r.json()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(15)


def settle(pid, quiet=1.0, limit=30.0):
    """VmRSS once it has stopped changing by more than 1 MiB for `quiet` s."""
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


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def chunks(text):
    data = text.encode()
    for at in range(0, len(data), CHUNK):
        yield data[at:at + CHUNK]


def timed_import(svc, path, text, rows, label):
    """Imports text and prints the time and the memory the import added."""
    before = svc.settled()
    cpu = cpu_seconds(svc.proc.pid)
    start = time.monotonic()
    answer = svc.post(path, data=chunks(text), headers={**svc.headers, "Content-Type": "text/csv"})
    seconds = time.monotonic() - start
    cpu = cpu_seconds(svc.proc.pid) - cpu
    peak = search_million.memory(svc.proc.pid)["VmHWM"]
    assert answer == {"created": rows, "updated": 0}, answer
    print(f"{label}: {rows} rows, {len(text) / 1e6:.1f} MB in {seconds:.2f} s "
          f"({rows / seconds:,.0f} rows/s); memory added {(peak - before) / MIB:.1f} MiB "
          f"(idle {before / MIB:.1f} MiB, peak {peak / MIB:.1f} MiB); the service's own CPU "
          f"{cpu:.2f} s ({100 * cpu / seconds:.0f}% of the time, the rest the database's)")
    return seconds / rows


def single_rows(svc, count, make):
    """Seconds per row created one request at a time by `make(session, i)`."""
    session = requests.Session()
    session.headers.update(svc.headers)
    start = time.monotonic()
    for i in range(count):
        make(session, i)
    return (time.monotonic() - start) / count


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--items", type=int, default=100000)
    parser.add_argument("--placements", type=int, default=1000000)
    parser.add_argument("--locations", type=int, default=1000)
    parser.add_argument("--single", type=int, default=2000)
    args = parser.parse_args()
    print(search_million.pin_load(args))

    svc = Service(args)
    try:
        text = "name,description,category\r\n" + "".join(
            f"Item {n:07},\"Bench item, number {n}\",cat{n % 50}\r\n" for n in range(args.items))
        per_import = timed_import(svc, "/api/items/import", text, args.items, "items import")

        def create(session, i):
            session.post(svc.url + "/api/items", timeout=30,
                         json={"name": f"Single {i}"}).raise_for_status()
        per_single = single_rows(svc, args.single, create)
        print(f"items one request each: {args.single} rows, {per_single * 1e6:.0f} us/row; "
              f"import per row {per_import * 1e6:.1f} us: {per_single / per_import:.1f}x faster")
    finally:
        svc.stop()

    svc = Service(args)
    try:
        svc.post("/api/items/import", data="name\n" + "".join(f"P{n}\n" for n in range(1000)))
        svc.post("/api/locations/import",
                 data="name,address,type\n" + "".join(f"L{n},Dock,shelf\n"
                                                      for n in range(args.locations)))
        item_ids = [i["id"] for i in svc.get("/api/items")]
        location_ids = [lo["id"] for lo in svc.get("/api/locations")]
        text = "item_id,location_id,quantity\r\n" + "".join(
            f"{item_ids[n % len(item_ids)]},{location_ids[(n // len(item_ids)) % len(location_ids)]},"
            f"{1 + n % 9}\r\n" for n in range(args.placements))
        per_import = timed_import(svc, "/api/operations/placements/import", text, args.placements,
                                  "placements import")
        del text

        def place(session, i):
            session.post(svc.url + "/api/operations/place-item", timeout=30, json={
                "item_id": item_ids[i % len(item_ids)], "location_id": location_ids[0],
                "quantity": 1}).raise_for_status()
        per_single = single_rows(svc, args.single, place)
        print(f"place-item one request each: {args.single} rows, {per_single * 1e6:.0f} us/row; "
              f"import per row {per_import * 1e6:.1f} us: {per_single / per_import:.1f}x faster")
    finally:
        svc.stop()


if __name__ == "__main__":
    main()
