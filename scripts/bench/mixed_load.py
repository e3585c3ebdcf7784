#!/usr/bin/python3
"""Isolation under mixed load: the rate of GET /api/items/:id alone and beside
32 concurrent combined searches looping over one organization with 800,000
placements, once with the searches' own pool at its default size
(DB_MAX_SEARCH_CONNS unset) and once with half of DB_MAX_CONNS; the other
statements have a pool of the rest of DB_MAX_CONNS, so the searches never hold
more than their pool's connections.

    scripts/bench/mixed_load.py --binary build/kelmo-brel-core --pg-port 55432 \
        [--placements 800000] [--searchers 32] [--connections 64] [--seconds 10] [--rounds 2]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running. The organization is generated with SQL by search_million.py's
generator (and reused by a later run with the same --placements). For each
setting the script starts the binary, runs wrk against the fast endpoint
alone, then starts the searchers (each a kept-alive connection asking for the
first page of GET /api/operations/search with no filter, or --search, in a loop), lets
them fill the pool, and runs wrk again beside them. Rounds interleave the
settings (--bounds picks other values of DB_MAX_SEARCH_CONNS to compare); the
table gives the medians. SERVER_CPUS, LOAD_CPUS and DB_CPUS pin the service,
this script with its wrk, and the cluster (see search_million.py).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import search_million  # noqa: E402  (the data generator and service start)


def wrk(url, token, connections, seconds, threads):
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s",
                          "--latency", "-H", f"Authorization: Bearer {token}", url],
                         check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    return rate


class Searchers:
    """count threads, each looping one search on its own connection."""

    def __init__(self, url, token, count):
        self.url, self.headers = url, {"Authorization": f"Bearer {token}"}
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.times, self.failures = [], 0
        self.threads = [threading.Thread(target=self.loop, daemon=True) for _ in range(count)]

    def loop(self):
        session = requests.Session()
        while not self.stop.is_set():
            started = time.perf_counter()
            try:
                r = session.get(self.url, headers=self.headers, timeout=120)
                ok = r.status_code == 200
            except requests.RequestException:
                ok = False
            with self.lock:
                if ok:
                    self.times.append(time.perf_counter() - started)
                else:
                    self.failures += 1

    def start(self):
        for t in self.threads:
            t.start()

    def measure_from_now(self):
        with self.lock:
            self.times.clear()
            self.failures = 0
        self.since = time.perf_counter()

    def finish(self):
        elapsed = time.perf_counter() - self.since
        self.stop.set()
        for t in self.threads:
            t.join(130)
        with self.lock:
            return len(self.times) / elapsed, statistics.mean(self.times or [0]), self.failures


def run_setting(args, org, item, max_search, workdir):
    settings = {"DB_MAX_CONNS": str(args.max_conns)}
    if max_search is not None:
        settings["DB_MAX_SEARCH_CONNS"] = str(max_search)
    if args.pgoptions:
        settings["PGOPTIONS"] = args.pgoptions
    proc, base, token = search_million.start_service(args, org, workdir, **settings)
    try:
        fast = f"{base}/api/items/{item}"
        assert requests.get(fast, headers={"Authorization": f"Bearer {token}"}).status_code == 200
        solo = wrk(fast, token, args.connections, args.seconds, args.wrk_threads)
        searchers = Searchers(f"{base}/api/operations/search{args.search}", token,
                              args.searchers)
        searchers.start()
        time.sleep(args.fill)  # every searcher has a search in flight
        searchers.measure_from_now()
        beside = wrk(fast, token, args.connections, args.seconds, args.wrk_threads)
        searches, mean, failures = searchers.finish()
        return solo, beside, searches, mean, failures
    finally:
        proc.terminate()
        proc.wait(60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--placements", type=int, default=800_000)
    parser.add_argument("--searchers", type=int, default=32)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--wrk-threads", type=int, default=4)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--fill", type=float, default=3.0)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--max-conns", type=int, default=32)
    parser.add_argument("--pgoptions", default="",
                        help="PGOPTIONS for the service's connections, e.g. "
                             "'-c max_parallel_workers_per_gather=0'")
    parser.add_argument("--search", default="",
                        help="query string of the searchers' request, e.g. '?category=cat3' "
                             "(default: the first page with no filter)")
    parser.add_argument("--bounds", default="",
                        help="DB_MAX_SEARCH_CONNS values to compare, comma-separated, "
                             "'default' for the setting unset (default: default and half "
                             "of --max-conns)")
    args = parser.parse_args()
    bounds = [None if b == "default" else int(b) for b in args.bounds.split(",") if b] or [
        None, args.max_conns // 2]

    cores = search_million.pin_load(args)
    org = search_million.ensure_data(args)
    item = search_million.psql(
        args, f"SELECT id FROM items WHERE organization_id = '{org}' ORDER BY name LIMIT 1")
    def name(bound):
        if bound is None:
            return f"searches' pool at its default, of {args.max_conns}"
        return f"searches' pool {bound} of {args.max_conns}"
    settings = [(name(b), b) for b in bounds]
    results = {name: [] for name, _ in settings}
    loads = []
    workdir = tempfile.mkdtemp(prefix="kb-bench-")
    for round_ in range(1, args.rounds + 1):
        for name, max_search in settings:
            print(f"round {round_}: {name}", file=sys.stderr)
            loads.append(os.getloadavg()[0])
            results[name].append(run_setting(args, org, item, max_search, workdir))
            loads.append(os.getloadavg()[0])

    print(f"\n{args.placements} placements, {args.searchers} searchers, wrk {args.connections} "
          f"connections, {args.seconds}s per run, median of {args.rounds} rounds"
          + (f", PGOPTIONS={args.pgoptions!r}" if args.pgoptions else "")
          + (f", searches ask {args.search!r}" if args.search else "")
          + f", load average {min(loads):.0f} to {max(loads):.0f}, {cores}\n")
    print("| setting | items/:id solo req/s | beside searches req/s | share | "
          "searches/s | mean search s | failed searches |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, _ in settings:
        rows = results[name]
        solo = statistics.median(r[0] for r in rows)
        beside = statistics.median(r[1] for r in rows)
        searches = statistics.median(r[2] for r in rows)
        mean = statistics.median(r[3] for r in rows)
        failures = sum(r[4] for r in rows)
        print(f"| {name} | {solo:.0f} | {beside:.0f} | {100 * beside / solo:.0f} % | "
              f"{searches:.1f} | {mean:.2f} | {failures} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
