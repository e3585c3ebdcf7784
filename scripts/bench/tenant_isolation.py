#!/usr/bin/python3
"""Measures how far one tenant's statements waiting on locks hold up another
tenant and the readiness check.

    BINARY=build/kelmo-brel-core KB_PGPORT=25604 scripts/bench/tenant_isolation.py \\
        [--scenario delete-location|row-locks] [--placements 300000] [--waiters 48] \\
        [--readers 4] [--before 3] [--hold 5] [--set KEY=VALUE ...]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running on KB_PGPORT (or --pg-port). The script makes two organizations
with SQL, starts BINARY on free ports (API and admin listener, the settings'
defaults unless --set gives others), and stops it and removes both
organizations at the end.

delete-location: tenant A has a location holding --placements placements; A
sends DELETE of that location and, once it runs, --waiters re-counts of
placements in it, which wait on the DELETE's row locks.
row-locks: a psql transaction holds FOR UPDATE on every item of A for --hold
seconds while A sends --waiters updates of those items, which wait on them.

Meanwhile --readers clients of tenant B loop GET /api/items/:id on B's one
item and /ready is polled every 50 ms. Printed: B's latency (p50, p99, max)
before the scenario (--before seconds) and during it, the scenario's own
answers, the slowest /ready answer and every one other than 200.
SERVER_CPUS, LOAD_CPUS and DB_CPUS pin the service, this script and the
cluster (see search_million.py).
"""

import argparse
import collections
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

import requests

from search_million import free_port, pin_load, psql, sign_token, start_service

APP = "kb-bench-isolation"


def make_tenants(args):
    """Organization A (one location holding the placements, spread over a
    thousand items) and B (one item). Gives (A, A's location, B, B's item)."""
    a, b, location, b_item = (str(uuid.uuid4()) for _ in range(4))
    started = time.monotonic()
    psql(args, f"""
        INSERT INTO organizations (id, name, type, settings, created_at) VALUES
            ('{a}', 'bench-isolation-a-{a[:8]}', 'bench', NULL, now()),
            ('{b}', 'bench-isolation-b-{b[:8]}', 'bench', NULL, now());
        INSERT INTO storage_locations (id, organization_id, parent_id, name, address, type,
                                       coordinates, created_at)
        VALUES ('{location}', '{a}', NULL, 'Big shelf', '1 Harbour Road', 'shelf', NULL, now());
        INSERT INTO items (id, organization_id, name, description, category, created_at)
        SELECT gen_random_uuid(), '{a}', 'Item ' || n, '', 'cat', now()
        FROM generate_series(1, 1000) n;
        INSERT INTO items (id, organization_id, name, description, category, created_at)
        VALUES ('{b_item}', '{b}', 'Bolt', 'of tenant B', 'cat', now());
        CREATE TEMP TABLE ai AS SELECT id, row_number() OVER () AS n FROM items
            WHERE organization_id = '{a}';
        -- The re-counts' placements come first in either order the DELETE
        -- may take (stored first; newest), so it has locked them by the time
        -- they arrive.
        -- Bulk-loaded placements carry no entries: only the tables' owner may
        -- say so.
        SET kelmo.unrecorded_placements = 'allowed';
        INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,
                                     created_at)
        SELECT gen_random_uuid(), '{a}', ai.id, '{location}', 1 + g % 100,
               CASE WHEN g < {args.waiters} THEN now() + interval '1 minute' ELSE now() END
        FROM generate_series(0, {args.placements - 1}) g JOIN ai ON ai.n = 1 + g % 1000
        ORDER BY g;
        ANALYZE items; ANALYZE storage_locations; ANALYZE item_placements;
    """)
    print(f"made {args.placements} placements of tenant A in {time.monotonic() - started:.1f}s")
    return a, location, b, b_item


def remove_tenants(args, *orgs):
    for org in orgs:
        psql(args, f"DELETE FROM organizations WHERE id = '{org}'")


def waiting_on_locks(args):
    return int(psql(args, "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                          f"'{APP}' AND wait_event_type = 'Lock'"))


def wait_until(check, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.02)
    return False


class Readers:
    """Tenant B's clients looping GET /api/items/:id, each answer's time kept
    with its start; and a poller of /ready keeping every answer other than 200."""

    def __init__(self, url, admin_url, token, item, count):
        self.stop = threading.Event()
        self.samples = []  # (start, seconds, status)
        self.ready_times = []  # seconds of each /ready answer
        self.not_ready = []  # (start, status or error, body)
        self.lock = threading.Lock()
        headers = {"Authorization": f"Bearer {token}"}
        self.threads = [threading.Thread(target=self.read, args=(url + f"/api/items/{item}",
                                                                 headers), daemon=True)
                        for _ in range(count)]
        self.threads.append(threading.Thread(target=self.poll, args=(admin_url + "/ready",),
                                             daemon=True))
        for thread in self.threads:
            thread.start()

    def read(self, url, headers):
        session = requests.Session()
        while not self.stop.is_set():
            started = time.monotonic()
            try:
                status = session.get(url, headers=headers, timeout=60).status_code
            except requests.RequestException as error:
                status = type(error).__name__
            with self.lock:
                self.samples.append((started, time.monotonic() - started, status))

    def poll(self, url):
        session = requests.Session()
        while not self.stop.is_set():
            started = time.monotonic()
            try:
                r = session.get(url, timeout=10)
                status, body = r.status_code, r.text
            except requests.RequestException as error:
                status, body = type(error).__name__, ""
            with self.lock:
                self.ready_times.append(time.monotonic() - started)
                if status != 200:
                    self.not_ready.append((started, status, body))
            self.stop.wait(0.05)

    def between(self, start, end):
        with self.lock:
            return [(seconds, status) for at, seconds, status in self.samples
                    if start <= at < end]

    def finish(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(70)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def report_reads(name, samples):
    times = [seconds * 1000 for seconds, _ in samples]
    statuses = collections.Counter(status for _, status in samples)
    if not times:
        print(f"{name:<8} no answers")
        return
    print(f"{name:<8} {len(times):>6} {statistics.median(times):>9.1f} "
          f"{percentile(times, 0.99):>9.1f} {max(times):>9.1f}  {dict(statuses)}")


def send_all(calls):
    """Runs each call on a thread of its own; gives (status, seconds) of each."""
    results = [None] * len(calls)

    def run(index, call):
        started = time.monotonic()
        try:
            status = call().status_code
        except requests.RequestException as error:
            status = type(error).__name__
        results[index] = (status, time.monotonic() - started)

    threads = [threading.Thread(target=run, args=(i, call), daemon=True)
               for i, call in enumerate(calls)]
    for thread in threads:
        thread.start()
    return threads, results


def delete_location(args, url, token, org, location):
    """Tenant A's DELETE of its big location, with re-counts waiting on it."""
    headers = {"Authorization": f"Bearer {token}"}
    placements = psql(args, f"SELECT id FROM item_placements WHERE location_id = '{location}' "
                            "AND created_at > now()").split()
    deleting, deleted = send_all([lambda: requests.delete(
        url + f"/api/locations/{location}", headers=headers, timeout=300)])
    # The re-counts go once the DELETE has locked every one of their rows
    # (a row this session can lock, skipping locked ones, is not yet).
    ids = ", ".join(f"'{p}'" for p in placements)
    locked = wait_until(lambda: psql(args, "SELECT count(*) FROM (SELECT 1 FROM item_placements "
                                           f"WHERE id IN ({ids}) FOR UPDATE SKIP LOCKED) free")
                        == "0")
    if not locked:
        print("the DELETE never held the re-counts' rows")
    recounts, recounted = send_all([
        (lambda p=p: requests.put(url + f"/api/operations/placements/{p}/quantity",
                                  json={"quantity": 7}, headers=headers, timeout=300))
        for p in placements])
    most_waiting = 0
    while deleting[0].is_alive():
        most_waiting = max(most_waiting, waiting_on_locks(args))
        time.sleep(0.1)
    for thread in deleting + recounts:
        thread.join(300)
    status, seconds = deleted[0]
    print(f"DELETE of the location: {status} in {seconds:.2f}s; statements waiting on locks "
          f"at most {most_waiting}")
    print(f"re-counts: {len(recounted)} sent, answers "
          f"{dict(collections.Counter(r[0] for r in recounted))}, slowest "
          f"{max(r[1] for r in recounted):.2f}s")


def row_locks(args, url, token, org):
    """A psql transaction holding A's item rows while A updates them."""
    headers = {"Authorization": f"Bearer {token}"}
    items = psql(args, f"SELECT id FROM items WHERE organization_id = '{org}' ORDER BY id "
                       f"LIMIT {args.waiters}").split()
    holder_app = f"{APP}-holder"
    cmd = ["/usr/bin/psql", "-X", "-q", "-h", args.pg_host, "-p", str(args.pg_port),
           "-U", "kelmo_user", "-d", "kelmo_brel"]
    holder = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
                              env={**os.environ, "PGAPPNAME": holder_app})
    holder.stdin.write(f"BEGIN;\nSELECT 1 FROM items WHERE organization_id = '{org}' FOR UPDATE;\n")
    holder.stdin.flush()
    wait_until(lambda: psql(args, "SELECT count(*) FROM pg_stat_activity WHERE application_name "
                                  f"= '{holder_app}' AND state = 'idle in transaction'") == "1")
    held_at = time.monotonic()
    updates, updated = send_all([
        (lambda i=i: requests.put(url + f"/api/items/{i}", json={"name": "Renamed"},
                                  headers=headers, timeout=300)) for i in items])
    most_waiting = 0
    while time.monotonic() < held_at + args.hold:
        most_waiting = max(most_waiting, waiting_on_locks(args))
        time.sleep(0.1)
    holder.stdin.write("ROLLBACK;\n")
    holder.stdin.close()
    holder.wait(30)
    for thread in updates:
        thread.join(300)
    print(f"item rows held by psql for {time.monotonic() - held_at:.2f}s; statements waiting on "
          f"locks at most {most_waiting}")
    print(f"updates of the held items: {len(updated)} sent, answers "
          f"{dict(collections.Counter(r[0] for r in updated))}, slowest "
          f"{max(r[1] for r in updated):.2f}s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=os.environ.get("BINARY"))
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--pg-port", type=int, default=os.environ.get("KB_PGPORT"))
    parser.add_argument("--scenario", choices=("delete-location", "row-locks"),
                        default="delete-location")
    parser.add_argument("--placements", type=int, default=300_000)
    parser.add_argument("--waiters", type=int, default=48)
    parser.add_argument("--readers", type=int, default=4)
    parser.add_argument("--before", type=float, default=3.0)
    parser.add_argument("--hold", type=float, default=5.0)
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                        help="a setting of the binary (repeatable)")
    args = parser.parse_args()
    if not args.binary or not args.pg_port:
        parser.error("BINARY (or --binary) and KB_PGPORT (or --pg-port) are needed")
    settings = dict(entry.split("=", 1) for entry in args.set)
    print(pin_load(args))

    a, location, b, b_item = make_tenants(args)
    admin_port = free_port()
    workdir = tempfile.mkdtemp(prefix="kb-bench-")
    proc, url, token_a = start_service(args, a, workdir, ADMIN_PORT=str(admin_port),
                                       PGAPPNAME=APP, **settings)
    try:
        readers = Readers(url, f"http://127.0.0.1:{admin_port}", sign_token(b), b_item,
                          args.readers)
        time.sleep(args.before)
        began = time.monotonic()
        if args.scenario == "delete-location":
            delete_location(args, url, token_a, a, location)
        else:
            row_locks(args, url, token_a, a)
        ended = time.monotonic()
        readers.finish()
        print(f"tenant B, GET /api/items/:id with {args.readers} clients "
              f"(ms; the second phase is the scenario's {ended - began:.2f}s)")
        print(f"{'phase':<8} {'answers':>6} {'p50':>9} {'p99':>9} {'max':>9}  statuses")
        report_reads("before", readers.between(0, began))
        report_reads("during", readers.between(began, ended))
        ready_ms = [seconds * 1000 for seconds in readers.ready_times]
        print(f"/ready: {len(ready_ms)} polls, slowest {max(ready_ms):.1f} ms, "
              f"{len(readers.not_ready)} not 200")
        for at, status, body in readers.not_ready:
            print(f"  at +{at - began:.2f}s: {status} {body}")
    finally:
        proc.terminate()
        proc.wait(60)
        remove_tenants(args, a, b)
    return 0


if __name__ == "__main__":
    sys.exit(main())
