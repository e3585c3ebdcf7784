#!/usr/bin/env bash
# The service scaled out on one machine, all on 127.0.0.1 with free ports:
# PgBouncer (transaction pooling) in front of the local PostgreSQL cluster,
# several instances of the service against PgBouncer, HAProxy balancing them
# with health checks on each instance's admin listener (GET /ready).
#
#   scripts/scale-test.sh          the checks (exit status 0 when all pass)
#   scripts/scale-test.sh bench    throughput through HAProxy with one, two
#                                  and three instances, each on its own cores
#
# The checks: the instances start together, each running its migrate step
# first on a fresh database, so the steps race; through HAProxy the main
# paths work; a token one instance issued works on the others, and a logout
# on one is in force on the others within two seconds; one instance
# stopped with SIGTERM under load loses no request; a PgBouncer restart is
# survived as a database restart is.
#
# Settings: KB_PGPORT names the local cluster (scripts/db-cluster.sh: superuser
# postgres with trust on loopback; started here, and stopped at the end, when
# it is not running), KB_BINARY the service binary (default
# build/kelmo-brel-core, built by scripts/setup.sh), SCALE_INSTANCES (default 3),
# SCALE_LOAD_SECONDS (default 6) the load under which an instance stops,
# SCALE_PREPARED_STATEMENTS (default off) the instances' DB_PREPARED_STATEMENTS.
# Bench: BENCH_SECONDS (default 10), BENCH_CLIENTS (default 64).
#
# PgBouncer refuses to run as root: run as root, the script starts it (and
# HAProxy) as the postgres user, with their files in a folder under /tmp that
# user can read. Every process started here is stopped at the end and the
# database is dropped.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/lib/ports.sh"
mode="${1:-check}"
binary="$(realpath -m "${KB_BINARY:-$repo/build/kelmo-brel-core}")"
pgport="$(cluster_port)"
instances="${SCALE_INSTANCES:-3}"
load_seconds="${SCALE_LOAD_SECONDS:-6}"
py=/usr/bin/python3
pgbouncer_bin="$(command -v pgbouncer || echo /usr/sbin/pgbouncer)"
haproxy_bin="$(command -v haproxy || echo /usr/sbin/haproxy)"
for tool in "$pgbouncer_bin" "$haproxy_bin"; do
  [[ -x $tool ]] || { echo "scale-test: $tool is missing (scripts/setup.sh test installs it)" >&2; exit 2; }
done
[[ -x $binary ]] || { echo "scale-test: $binary is missing; build it first (scripts/setup.sh test)" >&2; exit 2; }
started_cluster=0
if ! KB_PGPORT="$pgport" "$repo/scripts/db-cluster.sh" status >/dev/null 2>&1; then
  echo "scale-test: the local cluster is not running; starting it on port $pgport" \
    "(stopped again at the end)"
  KB_PGPORT="$pgport" KB_BINARY="$binary" "$repo/scripts/db-cluster.sh" start >/dev/null
  started_cluster=1
fi

work="$(mktemp -d /tmp/kb-scale.XXXXXX)"
chmod 755 "$work"
database="kb_scale_$$_$RANDOM"
declare -A started=()  # pid -> what it is

# Becomes the program given, as the postgres user when run as root; call it
# with & only. setpriv replaces itself with the program (runuser would stay
# as its parent), so $! is the program's own pid.
spawn_unprivileged() {
  cd /
  if ((EUID == 0)); then
    exec setpriv --reuid=postgres --regid=postgres --init-groups -- "$@"
  fi
  exec "$@"
}
superuser_sql() {
  psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pgport" -U postgres -d postgres -c "$1"
}
free_port() {
  "$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {  # port [seconds]
  local deadline=$((SECONDS + ${2:-15}))
  until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    ((SECONDS < deadline)) || { echo "scale-test: nothing listens on port $1" >&2; return 1; }
    sleep 0.1
  done
}
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "started[$pid]"
}
cleanup() {
  local status=$?
  for pid in "${!started[@]}"; do stop_pid "$pid"; done
  [[ -f $work/pgbouncer.pid ]] && stop_pid "$(cat "$work/pgbouncer.pid")"
  # A PgBouncer the checks restarted.
  [[ -f $work/bouncer.pid ]] && stop_pid "$(cat "$work/bouncer.pid")"
  superuser_sql "DROP DATABASE IF EXISTS $database WITH (FORCE)" >/dev/null 2>&1 || true
  if ((started_cluster)); then
    KB_PGPORT="$pgport" "$repo/scripts/db-cluster.sh" stop >/dev/null || true
  fi
  if ((status != 0)); then
    for log in "$work"/*.log; do
      [[ -s $log ]] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

superuser_sql "CREATE DATABASE $database OWNER kelmo_user"

# --- PgBouncer ---------------------------------------------------------------
# Two entries for one database: the service's statements in transaction
# pooling; the migrate steps in session pooling, since their advisory lock
# belongs to a session. The service sends DateStyle as a start-up option,
# which PgBouncer does not pass on; the server connections get it from the
# entry instead, and the service's statement limits (its default
# DB_LOCK_TIMEOUT and DB_STATEMENT_TIMEOUT, in milliseconds) from a
# connect_query.
bouncer_port="$(free_port)"
cat >"$work/pgbouncer.ini" <<INI
[databases]
kelmo = host=127.0.0.1 port=$pgport dbname=$database pool_mode=transaction datestyle=ISO connect_query='SET lock_timeout = 30000; SET statement_timeout = 60000'
kelmo_session = host=127.0.0.1 port=$pgport dbname=$database pool_mode=session datestyle=ISO

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $bouncer_port
unix_socket_dir =
auth_type = trust
auth_file = $work/userlist.txt
pidfile = $work/pgbouncer.pid
logfile = $work/pgbouncer.log
pool_mode = transaction
max_client_conn = 2000
default_pool_size = 40
ignore_startup_parameters = options,extra_float_digits
INI
printf '"kelmo_user" ""\n' >"$work/userlist.txt"
if ((EUID == 0)); then chown -R postgres "$work"; fi

start_bouncer() {
  spawn_unprivileged taskset -c "${BOUNCER_CPUS:-0-$(($(nproc) - 1))}" \
    "$pgbouncer_bin" -q "$work/pgbouncer.ini" >>"$work/pgbouncer.out.log" 2>&1 &
  started[$!]=pgbouncer
  echo $! >"$work/bouncer.pid"
  wait_port "$bouncer_port"
}
start_bouncer
# The checks restart PgBouncer from their own process.
cat >"$work/restart-bouncer.sh" <<SH
#!/usr/bin/env bash
kill -TERM \$(cat "$work/bouncer.pid")
while kill -0 \$(cat "$work/bouncer.pid") 2>/dev/null; do sleep 0.05; done
sleep 1
$(declare -f spawn_unprivileged)
spawn_unprivileged "$pgbouncer_bin" -q "$work/pgbouncer.ini" >>"$work/pgbouncer.out.log" 2>&1 &
echo \$! >"$work/bouncer.pid"
SH
chmod 755 "$work/restart-bouncer.sh"

# --- the instances -------------------------------------------------------------
jwt_secret="scale-$RANDOM$RANDOM$RANDOM"
ports=() admin_ports=() pids=()
start_instance() {  # index cpus
  local i=$1 cpus=$2
  local port admin
  port="$(free_port)" admin="$(free_port)"
  ports[i]=$port admin_ports[i]=$admin
  mkdir -p "$work/instance$i"
  # shellcheck disable=SC2016  # $0 is expanded by the inner shell
  (cd "$work/instance$i" && exec env -i PATH="$PATH" SERVER_MODE=release SERVER_HOST=127.0.0.1 \
    SERVER_PORT="$port" ADMIN_HOST=127.0.0.1 ADMIN_PORT="$admin" JWT_SECRET="$jwt_secret" \
    SERVER_DRAIN_DELAY=1 DB_HOST=127.0.0.1 DB_PORT="$bouncer_port" DB_USER=kelmo_user DB_SSLMODE=disable \
    DB_PREPARED_STATEMENTS="${SCALE_PREPARED_STATEMENTS:-off}" DB_MAX_CONNS="${INSTANCE_DB_CONNS:-16}" \
    taskset -c "$cpus" bash -c 'DB_NAME=kelmo_session "$0" migrate && DB_NAME=kelmo exec "$0"' \
    "$binary" >"$work/instance$i.log" 2>&1) &
  pids[i]=$!
  started[$!]="instance $i"
}
all_cpus="0-$(($(nproc) - 1))"
INSTANCE_CPUS=()
if [[ $mode == bench ]]; then
  # Cores of their own: two per instance, one each for HAProxy and PgBouncer
  # (both run on one thread here), two for the load; PostgreSQL takes the rest.
  instances=3 INSTANCE_CPUS=("" 0-1 2-3 4-5) HAPROXY_CPUS=6 BOUNCER_CPUS=7 LOAD_CPUS=8-9
  stop_pid "$(cat "$work/bouncer.pid")"
  start_bouncer
fi
for ((i = 1; i <= instances; i++)); do
  start_instance "$i" "${INSTANCE_CPUS[i]:-$all_cpus}"
done
for ((i = 1; i <= instances; i++)); do wait_port "${ports[i]}" 30; done
if ! grep -q '"Migrations applied: [1-9]' "$work"/instance*.log; then
  echo "scale-test: no instance applied the migrations" >&2
  exit 1
fi

# --- HAProxy -----------------------------------------------------------------
# Health checks on /ready: an instance that cannot reach the database, or
# that is draining after SIGTERM, answers 503 and leaves the rotation after
# one failed check. Every request goes on a new connection to its instance
# (http-server-close; clients keep theirs to HAProxy): a kept-alive server
# connection that a draining instance closes as idle just as HAProxy sends
# on it makes HAProxy close the client's connection without an answer. A
# request whose connection is refused (the instance stopped accepting) or
# that gets no answer at all (its connection was still in the closed
# listener's backlog) is sent again, to another instance: a draining
# instance answers every request it has read, so neither case ran it.
haproxy_port="$(free_port)"
write_haproxy() {  # number of instances in the rotation
  {
    cat <<CFG
global
    # Within the 1024 descriptors an unprivileged process may have.
    maxconn 450
    stats socket $work/haproxy.sock mode 600 level admin
defaults
    mode http
    timeout connect 2s
    timeout client 60s
    timeout server 60s
    timeout http-keep-alive 30s
    retries 3
    option redispatch 1
    retry-on conn-failure empty-response
    option http-server-close
frontend api
    bind 127.0.0.1:$haproxy_port
    default_backend instances
backend instances
    balance roundrobin
    option httpchk GET /ready
    http-check expect status 200
    default-server inter 250ms fall 1 rise 2
CFG
    for ((i = 1; i <= $1; i++)); do
      echo "    server s$i 127.0.0.1:${ports[i]} check port ${admin_ports[i]}"
    done
  } >"$work/haproxy.cfg"
}
start_haproxy() {
  write_haproxy "$1"
  spawn_unprivileged taskset -c "${HAPROXY_CPUS:-$all_cpus}" "$haproxy_bin" -db -f "$work/haproxy.cfg" \
    >>"$work/haproxy.log" 2>&1 &
  started[$!]=haproxy
  haproxy_pid=$!
  wait_port "$haproxy_port"
  # Until every instance in the rotation passed its checks.
  local deadline=$((SECONDS + 15))
  until [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$haproxy_port/health") == 200 ]]; do
    ((SECONDS < deadline)) || { echo "scale-test: HAProxy has no healthy instance" >&2; return 1; }
    sleep 0.2
  done
  sleep 0.6
}

if [[ $mode == bench ]]; then
  # shellcheck source=scripts/bench/scale_out.sh
  source "$repo/scripts/bench/scale_out.sh"
  exit 0
fi

start_haproxy "$instances"
urls=()
for ((i = 1; i <= instances; i++)); do urls+=("http://127.0.0.1:${ports[i]}"); done
"$py" - "http://127.0.0.1:$haproxy_port" "${pids[$instances]}" "$work/restart-bouncer.sh" \
  "$load_seconds" "$pgport" "$database" "${urls[@]}" <<'PY'
"""The checks through HAProxy; exits non-zero on the first that fails."""
import os, subprocess, sys, threading, time, uuid
import requests

base, victim, restart, load_seconds, pgport, database = sys.argv[1:7]
instance_urls = sys.argv[7:]
load_seconds = float(load_seconds)


def check(condition, message):
    if not condition:
        print(f"scale-test: FAILED: {message}", flush=True)
        sys.exit(1)
    print(f"scale-test: ok: {message}")


def call(session, method, url, expect, **kw):
    r = session.request(method, url, timeout=10, **kw)
    check(r.status_code == expect, f"{method} {url.split('/api')[-1]} answers {expect}"
          + ("" if r.status_code == expect else f" (got {r.status_code}: {r.text[:200]})"))
    return r.json() if r.content else None


s = requests.Session()
email, password = f"scale-{uuid.uuid4().hex}@example.com", "scale-password"
body = call(s, "POST", f"{base}/api/auth/register", 201, json={
    "organization_name": "Scale Org", "user_email": email, "user_password": password})
org = body["organization"]["id"]
token = call(s, "POST", f"{base}/api/auth/login", 200,
             json={"email": email, "password": password})["token"]
h = {"Authorization": f"Bearer {token}"}
location = call(s, "POST", f"{base}/api/locations", 201, headers=h, json={
    "name": "Hall", "address": "1 Quay", "type": "warehouse"})["id"]
item = call(s, "POST", f"{base}/api/items", 201, headers=h, json={
    "name": "Gizmo", "description": "scale gizmo", "category": "parts"})["id"]
call(s, "POST", f"{base}/api/operations/place-item", 201, headers=h, json={
    "item_id": item, "location_id": location, "quantity": 3})
call(s, "GET", f"{base}/api/items/{item}", 200, headers=h)
found = call(s, "GET", f"{base}/api/items/search?q=gizmo", 200, headers=h)
check(len(found["items"] if isinstance(found, dict) else found) == 1, "the item search finds the item")
combined = call(s, "GET", f"{base}/api/operations/search?q=gizmo", 200, headers=h)
check(combined["total_count"] == 1, "the combined search finds the placement")

# A token issued by one instance works on every other.
for n, issuer in enumerate(instance_urls):
    issued = call(s, "POST", f"{issuer}/api/auth/login", 200,
                  json={"email": email, "password": password})["token"]
    for m, other in enumerate(instance_urls):
        if m != n:
            call(s, "GET", f"{other}/api/items/{item}", 200,
                 headers={"Authorization": f"Bearer {issued}"})

# A logout on one instance is in force on every other within two seconds,
# through PgBouncer in transaction pooling; a token issued after it works.
call(s, "POST", f"{instance_urls[0]}/api/auth/logout", 204, headers=h)
deadline = time.monotonic() + 2.0
waiting = set(instance_urls[1:])
while waiting and time.monotonic() < deadline:
    for other in list(waiting):
        r = s.get(f"{other}/api/items/{item}", headers=h, timeout=10)
        if r.status_code == 401:
            waiting.discard(other)
    time.sleep(0.05)
check(not waiting, "a logout on one instance is in force on every other within 2 s")
token = call(s, "POST", f"{base}/api/auth/login", 200,
             json={"email": email, "password": password})["token"]
h = {"Authorization": f"Bearer {token}"}
call(s, "GET", f"{instance_urls[-1]}/api/items/{item}", 200, headers=h)

# One instance stopped with SIGTERM under load: every request gets its answer.
failures, placed, answered = [], [0], [0]
lock = threading.Lock()
stop_at = time.monotonic() + load_seconds


def load(worker):
    session = requests.Session()
    n = 0
    while time.monotonic() < stop_at:
        n += 1
        try:
            if n % 2:
                r = session.get(f"{base}/api/items/{item}", headers=h, timeout=30)
                good = r.status_code == 200
            else:
                r = session.post(f"{base}/api/operations/place-item", headers=h, timeout=30,
                                 json={"item_id": item, "location_id": location, "quantity": 1})
                good = r.status_code == 201
                if good:
                    with lock:
                        placed[0] += 1
            with lock:
                answered[0] += 1
                if not good:
                    failures.append(f"{r.request.method} {r.status_code} {r.text[:100]}")
        except requests.RequestException as error:
            with lock:
                failures.append(repr(error))


threads = [threading.Thread(target=load, args=(n,)) for n in range(16)]
for t in threads:
    t.start()
time.sleep(load_seconds / 3)
os.kill(int(victim), 15)
for t in threads:
    t.join()
check(not failures, f"{answered[0]} requests under load with one instance stopped, none failed"
      + ("" if not failures else f": {failures[:5]}"))
gone = False
for _ in range(100):
    if not os.path.exists(f"/proc/{victim}") or open(f"/proc/{victim}/stat").read().split()[2] == "Z":
        gone = True
        break
    time.sleep(0.1)
check(gone, "the stopped instance exited")
rows = subprocess.run(["psql", "-X", "-At", "-h", "127.0.0.1", "-p", pgport, "-U", "kelmo_user",
                       "-d", database, "-c",
                       f"SELECT count(*) FROM item_placements WHERE organization_id = '{org}'"],
                      check=True, capture_output=True, text=True).stdout.strip()
check(int(rows) == placed[0] + 1, f"each of the {placed[0]} placements answered 201 was made once")

# A PgBouncer restart, survived as a database restart is: requests fail while
# it is away and succeed again without restarting any instance.
subprocess.run([restart], check=True)
deadline, recovered = time.monotonic() + 20, False
while time.monotonic() < deadline:
    try:
        if s.get(f"{base}/api/items/{item}", headers=h, timeout=5).status_code == 200:
            recovered = True
            break
    except requests.RequestException:
        pass
    time.sleep(0.2)
check(recovered, "requests succeed again after a PgBouncer restart")
codes = [s.get(f"{base}/api/items/{item}", headers=h, timeout=5).status_code for _ in range(30)]
check(codes == [200] * 30, "30 requests after the restart all succeed"
      + ("" if codes == [200] * 30 else f": {codes}"))
call(s, "POST", f"{base}/api/operations/place-item", 201, headers=h, json={
    "item_id": item, "location_id": location, "quantity": 2})
PY
echo "scale-test: all checks passed"
