#!/usr/bin/python3
"""Measures the combined stock search over one organization holding
1,000,000 placements: the time per page and the service's memory; with --cursor, also the pages a
walk reaches by following each answer's Link rel="next" (from the first page
and from the middle one); with --history, the history of one organization
holding --placements ledger entries instead, numbered and walked alike.

    scripts/bench/search_million.py --binary build-release/kelmo-brel-core \
        --pg-port 55504 [--pg-host 127.0.0.1] [--placements 1000000] \
        [--shape 1000x1000] [--dbname kelmo_brel] [--cursor] [--history]

SERVER_CPUS pins the service, LOAD_CPUS this script, DB_CPUS the cluster
(cluster_cpus.sh); the first line of the output says where each runs.

The database (roles kelmo_user and kelmo_migrate, database kelmo_brel unless --dbname says
otherwise, migrations applied) must be running. --shape ITEMSxLOCATIONS
spreads the placements evenly over that many items and locations: the
default, 1000x1000, gives every (item, location) pair one placement; 1x1,
3x5 or 50x20 crowd them into few pairs. The script generates the
organization of that shape, its items, locations and placements with SQL
(it reuses them on a later run), starts the binary on a
free port, signs a token for the organization with the secret it gave the
binary, and times a series of search pages, each after --warm untimed calls
of it (24: past the server's first five plans per prepared statement on each
of the searches' connections). Memory is read from
/proc/<pid>/status: VmRSS (resident now) and VmHWM (the peak).
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

import jwt
import requests

ORG_NAME = "bench-million"
DEFAULT_SHAPE = "1000x1000"
SECRET = "bench-secret-" + uuid.uuid4().hex


def psql(args, sql):
    # As the tables' owner: only it may load placements without their ledger
    # entries (kelmo.unrecorded_placements), which the bulk load does.
    cmd = ["/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1",
           "-h", args.pg_host, "-p", str(args.pg_port), "-U", "kelmo_migrate", "-d", dbname(args)]
    return subprocess.run(cmd, input=sql, text=True, check=True,
                          capture_output=True).stdout.strip()


def dbname(args):
    # Other benchmarks reuse this module with arguments of their own.
    return getattr(args, "dbname", "kelmo_brel")


def made_before(args, name, table):
    """The organization `name` when an earlier run made it with
    args.placements rows in `table`; one made otherwise is dropped."""
    org = psql(args, f"SELECT id FROM organizations WHERE name = '{name}'")
    if org:
        count = psql(args, f"SELECT count(*) FROM {table} WHERE organization_id = '{org}'")
        if int(count) == args.placements:
            return org
        psql(args, f"DELETE FROM organizations WHERE id = '{org}'")
    return None


def ensure_data(args):
    """The bench organization of the shape asked for, with its placements;
    made once."""
    shape = getattr(args, "shape", DEFAULT_SHAPE)
    items, locations = (int(n) for n in shape.split("x"))
    # One organization per shape and size, so that benchmarks of other sizes
    # (mixed_load.py's 800,000) reuse theirs instead of making them again.
    name = ORG_NAME if shape == DEFAULT_SHAPE else f"{ORG_NAME}-{shape}"
    if args.placements != 1_000_000:
        name += f"-{args.placements}"
    org = made_before(args, name, "item_placements")
    if org:
        return org
    org = str(uuid.uuid4())
    started = time.monotonic()
    psql(args, f"""
        INSERT INTO organizations (id, name, type, settings, created_at)
        VALUES ('{org}', '{name}', 'bench', NULL, now());
        INSERT INTO items (id, organization_id, name, description, category, created_at)
        SELECT gen_random_uuid(), '{org}', 'Item ' || lpad(n::text, 5, '0'),
               'description of part ' || n, 'cat' || (n % 10), now()
        FROM generate_series(1, {items}) n;
        INSERT INTO storage_locations (id, organization_id, parent_id, name, address, type,
                                       coordinates, created_at)
        SELECT gen_random_uuid(), '{org}', NULL, 'Location ' || lpad(n::text, 5, '0'),
               n || ' Harbour Road', 'shelf',
               '{{"lat":' || (n / 10.0) || ',"lng":' || (n / 20.0) || '}}', now()
        FROM generate_series(1, {locations}) n;
        CREATE TEMP TABLE bi AS SELECT id, row_number() OVER () AS n FROM items
            WHERE organization_id = '{org}';
        CREATE TEMP TABLE bl AS SELECT id, row_number() OVER () AS n FROM storage_locations
            WHERE organization_id = '{org}';
        -- Loaded without ledger entries, which the tables' owner may opt into.
        SET kelmo.unrecorded_placements = 'allowed';
        INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity,
                                     created_at)
        SELECT gen_random_uuid(), '{org}', bi.id, bl.id, 1 + g % 100, now()
        FROM generate_series(0, {args.placements - 1}) g
        JOIN bi ON bi.n = 1 + g % {items}
        JOIN bl ON bl.n = 1 + (g / {items}) % {locations};
        ANALYZE items; ANALYZE storage_locations; VACUUM ANALYZE item_placements;
    """)
    print(f"generated {args.placements} placements in {time.monotonic() - started:.1f}s")
    return org


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_pin():
    """The taskset prefix that puts the service on SERVER_CPUS, when set."""
    cpus = os.environ.get("SERVER_CPUS")
    return ["taskset", "-c", cpus] if cpus else []


def pin_load(args):
    """Puts this script (its clients and the wrk it starts) on LOAD_CPUS and,
    with DB_CPUS, the cluster on those; gives a line saying where each of the
    three runs, for the heading of the figures."""
    cpus = os.environ.get("LOAD_CPUS")
    if cpus:
        subprocess.run(["taskset", "-a", "-cp", cpus, str(os.getpid())], check=True,
                       capture_output=True)
    cluster = subprocess.run(
        [os.path.join(os.path.dirname(os.path.abspath(__file__)), "cluster_cpus.sh"),
         args.pg_host, str(args.pg_port)],
        check=True, capture_output=True, text=True).stdout.strip()
    return (f"cores: service {os.environ.get('SERVER_CPUS', 'any')}, "
            f"load {cpus or 'any'}, cluster {cluster}")


def start_service(args, org, workdir, **settings):
    """Starts the binary on the benchmark database with `settings` added to
    its environment, waits until it answers /health, and gives the process,
    its base URL and a token for `org`."""
    port = free_port()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "SERVER_MODE": "release",
           "SERVER_HOST": "127.0.0.1", "SERVER_PORT": str(port), "ADMIN_PORT": "0",
           "JWT_SECRET": SECRET,
           "DB_HOST": args.pg_host, "DB_PORT": str(args.pg_port), "DB_USER": "kelmo_user",
           "DB_NAME": dbname(args), "DB_SSLMODE": "disable", **settings}
    proc = subprocess.Popen(server_pin() + [os.path.abspath(args.binary)], cwd=workdir, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}"
    for _ in range(200):
        try:
            requests.get(url + "/health", timeout=1)
            break
        except requests.ConnectionError:
            time.sleep(0.05)
    return proc, url, sign_token(org)


def sign_token(org):
    """An admin's token for `org`, signed with the secret the binary got."""
    now = int(time.time())
    return jwt.encode({"user_id": str(uuid.uuid4()), "organization_id": org,
                       "email": "bench@example.com", "role": "admin",
                       "iss": "kelmo-brel-core", "iat": now, "nbf": now,
                       "exp": now + 3600}, SECRET, algorithm="HS256")


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])  # kB
    return values


def walk_links(session, url, route, params, headers, pages):
    """The time of each of `pages` pages reached by following the Link of
    the page `params` asks for (itself not timed), in ms."""
    r = session.get(url + route, params=params, headers=headers, timeout=300)
    times = []
    for _ in range(pages):
        link = r.headers.get("Link")
        if link is None:
            break
        started = time.perf_counter()
        r = session.get(url + link[1:link.index(">")], headers=headers, timeout=300)
        times.append((time.perf_counter() - started) * 1000)
        assert r.status_code == 200, r.text[:200]
    return times


def ensure_history(args):
    """An organization holding args.placements ledger entries over 1,000
    placements (their rows made by SQL, as the service writes them); made
    once."""
    name = f"{ORG_NAME}-history"
    org = made_before(args, name, "stock_movements")
    if org:
        return org
    org = str(uuid.uuid4())
    started = time.monotonic()
    psql(args, f"""
        INSERT INTO organizations (id, name, type, settings, created_at)
        VALUES ('{org}', '{name}', 'bench', NULL, now());
        INSERT INTO stock_movements (organization_id, placement_id, item_id, kind,
                                     from_location_id, to_location_id, quantity_before,
                                     quantity_after, user_id, user_email, created_at)
        SELECT '{org}', p.id, p.item, 'recounted', p.loc, p.loc, g % 50 + 1, g % 50 + 2,
               '{uuid.uuid4()}', 'bench@example.com',
               timestamptz '2026-01-01' + g * interval '10 milliseconds'
        FROM generate_series(0, {args.placements - 1}) g
        JOIN (SELECT n, gen_random_uuid() AS id, gen_random_uuid() AS item,
                     gen_random_uuid() AS loc FROM generate_series(0, 999) n) p
          ON p.n = g % 1000;
        VACUUM ANALYZE stock_movements;
    """)
    print(f"generated {args.placements} entries in {time.monotonic() - started:.1f}s")
    return org


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--pg-host", default="127.0.0.1")
    parser.add_argument("--pg-port", type=int, required=True)
    parser.add_argument("--placements", type=int, default=1_000_000)
    parser.add_argument("--shape", default=DEFAULT_SHAPE,
                        help="ITEMSxLOCATIONS the placements are spread over")
    parser.add_argument("--dbname", default="kelmo_brel")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--warm", type=int, default=24,
                        help="untimed calls of each case first: the server plans a "
                             "prepared statement for its values on each connection's first "
                             "five calls, so timed calls before those measure planning")
    parser.add_argument("--cursor", action="store_true",
                        help="also time the pages reached through the Link headers")
    parser.add_argument("--history", action="store_true",
                        help="time the history of --placements entries instead")
    args = parser.parse_args()
    print(pin_load(args))

    org = ensure_history(args) if args.history else ensure_data(args)
    workdir = tempfile.mkdtemp(prefix="kb-bench-")
    proc, url, token = start_service(args, org, workdir)
    try:
        headers = {"Authorization": f"Bearer {token}"}
        session = requests.Session()
        print(f"memory at start: {memory(proc.pid)}")
        last_page = -(-args.placements // 20)
        cases = [("page 1 of 20", {}),
                 ("page 2500 of 20", {"page": 2500}),
                 ("middle page of 20", {"page": last_page // 2}),
                 ("last page of 20", {"page": last_page}),
                 ("past the end", {"page": last_page + 1}),
                 ("page 1 of 1000", {"page_size": 1000}),
                 ("text 'Item 0042'", {"q": "Item 0042"}),
                 ("category cat3", {"category": "cat3"}),
                 ("address '7 Harbour'", {"address": "7 Harbour"}),
                 ("all three filters", {"q": "part", "category": "cat3", "address": "Harbour"})]
        route = "/api/operations/search"
        if args.history:
            route = "/api/operations/history"
            cases = [c for c in cases if not set(c[1]) - {"page", "page_size"}]
        print(f"{'search':<22} {'median ms':>10} {'min ms':>8} {'total':>9} {'rows':>5}")
        for name, params in cases:
            for _ in range(args.warm):
                session.get(url + route, params=params, headers=headers, timeout=300)
            times = []
            for _ in range(args.repeat):
                started = time.perf_counter()
                r = session.get(url + route, params=params, headers=headers, timeout=300)
                times.append((time.perf_counter() - started) * 1000)
                assert r.status_code == 200, r.text[:200]
            body = r.json()
            rows = len(body["items"] or [])
            print(f"{name:<22} {statistics.median(times):>10.1f} {min(times):>8.1f} "
                  f"{body['total_count']:>9} {rows:>5}")
        if args.cursor:
            for name, params in [("walk from page 1", {}),
                                 ("walk from the middle", {"page": last_page // 2})]:
                times = walk_links(session, url, route, params, headers, pages=50)
                if not times:  # a build whose answers carry no Link
                    print(f"{name:<22} no Link header")
                    continue
                print(f"{name + ' (50 pages)':<22} {statistics.median(times):>10.1f} "
                      f"{min(times):>8.1f} max {max(times):.1f}")
        print(f"memory at end: {memory(proc.pid)}")
    finally:
        proc.terminate()
        proc.wait(15)
    return 0


if __name__ == "__main__":
    sys.exit(main())
