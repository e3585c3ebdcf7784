#!/usr/bin/python3
"""Measures what large answers cost the service in memory: --clients
clients that send GET /docs and never read (resident memory before, while
they wait, and after they leave), then two concurrent requests of
page_size 1,000,000 each, of the combined search over --placements
placements and of the history over --placements ledger entries (the peak
resident memory each pair added over the service's idle memory, per request).
Every case runs on a fresh service, so that the peak (VmHWM) is its own.

    scripts/bench/answer_memory.py --binary build/kelmo-brel-core \
        --pg-port 25631 [--pg-host 127.0.0.1] [--clients 1000] \
        [--placements 1000000] [--skip-docs] [--skip-pages]

The database (role kelmo_user, database kelmo_brel, migrations applied) must
be running; the data is generated once by search_million.py's helpers and
reused. Run the same command with the binary of each build to compare.
"""

import argparse
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import search_million  # noqa: E402

MIB = 1024  # kB per MiB, as /proc gives kB


def rss(pid):
    return search_million.memory(pid)


def settled_rss(pid, quiet=1.0, limit=60.0):
    """VmRSS once it has stopped changing by more than 1 MiB for `quiet`
    seconds (or after `limit`), in kB."""
    deadline = time.monotonic() + limit
    last, since = rss(pid)["VmRSS"], time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = rss(pid)["VmRSS"]
        if abs(now - last) > MIB:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return last


def docs_clients(args, org):
    workdir = tempfile.mkdtemp(prefix="kb-bench-")
    proc, url, _ = search_million.start_service(args, org, workdir)
    port = int(url.rsplit(":", 1)[1])
    try:
        before = settled_rss(proc.pid)
        sockets = []
        for _ in range(args.clients):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"GET /docs HTTP/1.1\r\nHost: bench\r\n\r\n")
            sockets.append(s)
        during = settled_rss(proc.pid, quiet=2.0)
        peak_during = rss(proc.pid)["VmHWM"]
        for s in sockets:
            s.close()
        after = settled_rss(proc.pid, quiet=2.0)
        print(f"/docs x{args.clients} never read: RSS before {before / MIB:.1f} MiB, "
              f"during {during / MIB:.1f} MiB (peak {peak_during / MIB:.1f}), "
              f"after {after / MIB:.1f} MiB; added while held {(during - before) / MIB:.1f} MiB")
    finally:
        proc.terminate()
        proc.wait(15)


def two_pages(args, org, route, label):
    workdir = tempfile.mkdtemp(prefix="kb-bench-")
    proc, url, token = search_million.start_service(args, org, workdir)
    headers = {"Authorization": f"Bearer {token}"}
    results = []

    def fetch():
        # curl reads as fast as the service sends; a Python client decoding
        # chunks would be the slower side.
        out = subprocess.run(
            ["curl", "-s", "-o", "/dev/null", "-D", "-",
             "-w", "\\n%{http_code} %{size_download} %{time_total}", "-H",
             f"Authorization: Bearer {token}", f"{url}{route}?page_size=1000000"],
            capture_output=True, text=True, check=True).stdout
        head, _, figures = out.rpartition("\n")
        status, size, secs = figures.split()
        coding = "chunked" if "transfer-encoding: chunked" in head.lower() else "length"
        results.append((int(status), int(size), float(secs), coding))

    try:
        # One small request first, so that the idle figure includes the
        # connections and statements every request uses.
        requests.get(url + route, params={"page_size": 1}, headers=headers, timeout=60)
        idle = settled_rss(proc.pid)
        threads = [threading.Thread(target=fetch) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        peak = rss(proc.pid)["VmHWM"]
        after = settled_rss(proc.pid)
        answers = ", ".join(f"{status} {size / 1e6:.1f} MB in {secs:.1f}s ({coding})"
                            for status, size, secs, coding in results)
        print(f"{label}: two at once: {answers}; RSS idle {idle / MIB:.1f} MiB, "
              f"peak {peak / MIB:.1f} MiB, after {after / MIB:.1f} MiB; "
              f"added per request {(peak - idle) / 2 / MIB:.1f} MiB")
    finally:
        proc.terminate()
        proc.wait(15)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--clients", type=int, default=1000)
    parser.add_argument("--placements", type=int, default=1_000_000)
    parser.add_argument("--skip-docs", action="store_true")
    parser.add_argument("--skip-pages", action="store_true")
    args = parser.parse_args()
    args.shape = search_million.DEFAULT_SHAPE

    # The clients' sockets and the service's (which inherits the limit).
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, max(soft, 4 * args.clients + 256))
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    search_org = search_million.ensure_data(args)
    if not args.skip_docs:
        docs_clients(args, search_org)
    if not args.skip_pages:
        two_pages(args, search_org, "/api/operations/search", "search page_size 1,000,000")
        history_org = search_million.ensure_history(args)
        two_pages(args, history_org, "/api/operations/history", "history page_size 1,000,000")
    return 0


if __name__ == "__main__":
    sys.exit(main())
