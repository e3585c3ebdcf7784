#!/usr/bin/env bash
# Throughput of every database-backed endpoint against pgbench running the
# same SQL with the same number of clients, in one run: pgbench once with
# prepared statements (-M prepared) and once with the extended protocol
# (-M extended, planned per call). Rounds interleave the three runs of every
# scenario; the table gives the medians over the rounds and the service's
# share of each pgbench rate. The login row compares with bcrypt's rate on
# one core times the service's cores, since bcrypt dominates it, and the
# /health row (scenario 0) with nginx answering the same bytes on the
# service's cores.
#
# The script starts the binary itself on the database given by PGHOST/PGPORT
# (role kelmo_user, database kelmo_brel, migrations applied) and makes the
# data it needs in organizations of its own:
#   - 200 items, three of them "gizmo"s, each placed at one location, and the
#     three gizmos at four more locations each: GET /api/items answers 200
#     rows, the item search for "gizmo" 3 and the combined search 15;
#   - a second organization for place-item, so its placements never reach
#     the searches.
# For the two searches pgbench runs the plainest statement that gives the same
# answer for their few matches (combined_search.sql: the organization-filtered
# join with its ORDER BY and no paging), so the row shows what the service's
# own statements cost beyond the answer.
# SERVER_CPUS pins the service and nginx (and nothing else), LOAD_CPUS pins
# wrk and pgbench, DB_CPUS the cluster (cluster_cpus.sh); the heading of the
# table says where each ran. Give all three, on cores apart: a cluster left
# unpinned shares the service's cores in one half of each comparison and not
# in the other.
# SCENARIOS picks rows by their names' numbers (default: all, "0 1 2 3 4 5 6 7").
# Scenario 7 is place-item with a fresh Idempotency-Key on every request
# (each one runs, in a transaction with its kept answer); pgbench runs the
# same statements in a transaction with the key's claim and insert. Below
# the table, the keyed rate as a share of scenario 5's, the median of the
# rounds' ratios, when both ran.
# BEARER=key makes the reads (scenarios 1 to 4) send a viewer API key of the
# reading organization in place of its admin's token.
# DB_PIPELINE_DEPTH, DB_MAX_CONNS, DB_MAX_SEARCH_CONNS, DB_MAX_TENANT_CONNS,
# DB_PIPELINE_STALL_MS and PASSWORD_HASH_QUEUE, when set, are handed to the service.
#
# Usage: BINARY=build/kelmo-brel-core PGPORT=55432 \
#          scripts/bench/endpoint_vs_pgbench.sh [clients] [seconds] [rounds]
set -euo pipefail

clients=${1:-64}
seconds=${2:-10}
rounds=${3:-3}
binary=$(realpath "${BINARY:?BINARY names the service binary}")
threads=${WRK_THREADS:-4}
export PGHOST=${PGHOST:-127.0.0.1} PGPORT=${PGPORT:-5432} PGUSER=kelmo_user PGDATABASE=kelmo_brel
scenarios=${SCENARIOS:-0 1 2 3 4 5 6 7}
py=/usr/bin/python3
work=$(mktemp -d)
cluster_cores=$("$(dirname "$0")/cluster_cpus.sh" "$PGHOST" "$PGPORT")
server_pin=() load_pin=()
[[ -n ${SERVER_CPUS:-} ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n ${LOAD_CPUS:-} ]] && load_pin=(taskset -c "$LOAD_CPUS")
cleanup() {
  [[ -f $work/service.pid ]] && kill "$(cat "$work/service.pid")" 2>/dev/null
  [[ -f $work/nginx.pid ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$("$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
service_url=http://127.0.0.1:$port
(cd "$work" && exec env -i PATH="$PATH" SERVER_MODE=release SERVER_HOST=127.0.0.1 \
  SERVER_PORT="$port" ADMIN_PORT=0 JWT_SECRET="bench-$RANDOM$RANDOM" DB_HOST="$PGHOST" DB_PORT="$PGPORT" \
  DB_USER=kelmo_user DB_NAME=kelmo_brel DB_SSLMODE=disable \
  ${DB_PIPELINE_DEPTH:+"DB_PIPELINE_DEPTH=$DB_PIPELINE_DEPTH"} \
  ${DB_MAX_CONNS:+"DB_MAX_CONNS=$DB_MAX_CONNS"} \
  ${DB_MAX_SEARCH_CONNS:+"DB_MAX_SEARCH_CONNS=$DB_MAX_SEARCH_CONNS"} \
  ${DB_MAX_TENANT_CONNS:+"DB_MAX_TENANT_CONNS=$DB_MAX_TENANT_CONNS"} \
  ${DB_PIPELINE_STALL_MS:+"DB_PIPELINE_STALL_MS=$DB_PIPELINE_STALL_MS"} \
  ${PASSWORD_HASH_QUEUE:+"PASSWORD_HASH_QUEUE=$PASSWORD_HASH_QUEUE"} \
  "${server_pin[@]}" "$binary" >/dev/null 2>&1) &
echo $! >"$work/service.pid"
for _ in $(seq 100); do curl -fs "$service_url/health" >/dev/null && break; sleep 0.1; done

# Data: tokens, identifiers and the login body, one per line as name=value.
"$py" - "$service_url" >"$work/vars" <<'PY'
import sys, uuid, requests
base = sys.argv[1]
s = requests.Session()

def register(name):
    email = f"bench-{uuid.uuid4().hex}@example.com"
    r = s.post(f"{base}/api/auth/register", json={
        "organization_name": name, "user_email": email, "user_password": "benchmark-password"})
    r.raise_for_status()
    body = r.json()
    return body, email, {"Authorization": f"Bearer {body['token']}"}

def post(path, h, body):
    r = s.post(f"{base}{path}", json=body, headers=h)
    r.raise_for_status()
    return r.json()

body, email, h = register("bench-reads")
items = []
for n in range(200):
    gizmo = n in (40, 90, 140)
    items.append(post("/api/items", h, {
        "name": f"item {n:03d}", "description": f"{'gizmo' if gizmo else 'part'} number {n}",
        "category": f"cat{n % 10}"})["id"])
locations = [post("/api/locations", h, {"name": f"shelf {n:02d}", "address": f"{n} Mill Lane",
                                        "type": "shelf"})["id"] for n in range(20)]
for n, item in enumerate(items):
    post("/api/operations/place-item", h, {"item_id": item, "location_id": locations[n % 20],
                                           "quantity": 1 + n})
for n in (40, 90, 140):
    for k in range(1, 5):
        post("/api/operations/place-item", h, {"item_id": items[n],
                                               "location_id": locations[(n + k) % 20],
                                               "quantity": k})
print(f"token={body['token']}")
print(f"org={body['organization']['id']}")
print(f"item={items[0]}")
print(f"login={{\"email\":\"{email}\",\"password\":\"benchmark-password\"}}")
print(f"email={email}")
body, _, h = register("bench-writes")
print(f"wtoken={body['token']}")
print(f"worg={body['organization']['id']}")
print(f"witem={post('/api/items', h, {'name': 'bolt', 'description': 'm6', 'category': 'hw'})['id']}")
print(f"wlocation={post('/api/locations', h, {'name': 'bin', 'address': 'a', 'type': 'bin'})['id']}")
PY
var() { sed -n "s/^$1=//p" "$work/vars"; }
token=$(var token) org=$(var org) item=$(var item) email=$(var email)
wtoken=$(var wtoken) worg=$(var worg) witem=$(var witem) wlocation=$(var wlocation)
if [[ ${BEARER:-token} == key ]]; then
  token=$(curl -fs -X POST "$service_url/api/organizations/$org/api-keys" \
    -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"name": "bench", "role": "viewer"}' |
    "$py" -c 'import json, sys; print(json.load(sys.stdin)["key"])')
fi

item_columns="id, organization_id, name, description, category, created_at"
location_columns="id, organization_id, parent_id, name, address, type, coordinates, created_at"
# The statements below are the ones the stores send for these requests.
sql_item="SELECT $item_columns FROM items WHERE id = :item AND organization_id = :org"
sql_items="SELECT $item_columns FROM items WHERE organization_id = :org ORDER BY left(name, 512), name"
sql_item_search="SELECT $item_columns FROM items WHERE organization_id = :org AND (name ILIKE :pattern OR description ILIKE :pattern) ORDER BY left(name, 512), name"
sql_search=$(cat "$(dirname "$0")/combined_search.sql")
# A placement is written with its ledger row in one statement.
sql_place="SELECT $item_columns FROM items WHERE id = :witem AND organization_id = :worg;
SELECT $location_columns FROM storage_locations WHERE id = :wlocation AND organization_id = :worg;
WITH placed AS (INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity, created_at) VALUES (gen_random_uuid(), :worg, :witem, :wlocation, 1, now()) RETURNING id, organization_id, item_id, location_id, quantity) INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, from_location_id, to_location_id, quantity_before, quantity_after, user_id, user_email) SELECT organization_id, id, item_id, 'placed', NULL, location_id, NULL, quantity, :worg, 'bench@example.com' FROM placed;"
sql_login="SELECT id, organization_id, email, password_hash, role, created_at FROM users WHERE email = :email"
# The same placement under a key: its claim, then its answer kept with it.
sql_place_keyed="\\set key random(1, 1000000000000)
BEGIN;
SELECT fingerprint, status, content_type, body FROM claim_idempotency_key(:worg, 'bench-' || :key);
$sql_place
INSERT INTO idempotency_keys (organization_id, idempotency_key, fingerprint, status, content_type, body, expires_at) VALUES (:worg, 'bench-' || :key, md5(:key::text), 201, 'application/json; charset=utf-8', '{}', now() + interval '1 day') ON CONFLICT (organization_id, idempotency_key) DO NOTHING;
COMMIT;"

# nginx answering GET /health with the service's bytes, on the service's cores.
nginx_port=$("$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
health_body=$(curl -fs "$service_url/health")
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health {
      default_type "application/json; charset=utf-8";
      return 200 '$health_body';
    }
  }
}
CONF
if [[ " $scenarios " == *" 0 "* ]]; then
  "${server_pin[@]}" nginx -c "$work/nginx.conf"
fi

names=("GET /health (against nginx)" "GET /api/items/:id" "GET /api/items (200 rows)" "GET /api/items/search (3)"
  "GET /api/operations/search (15)" "POST /api/operations/place-item" "POST /api/auth/login"
  "POST /api/operations/place-item (Idempotency-Key)")
urls=("/health" "/api/items/$item" "/api/items" "/api/items/search?q=gizmo"
  "/api/operations/search?q=gizmo" "/api/operations/place-item" "/api/auth/login"
  "/api/operations/place-item")
sqls=("" "$sql_item" "$sql_items" "$sql_item_search" "$sql_search" "$sql_place" "$sql_login"
  "$sql_place_keyed")
cat >"$work/place.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $wtoken"
wrk.body = '{"item_id":"$witem","location_id":"$wlocation","quantity":1}'
LUA
# A key no request of any run has sent: the run's nonce, the thread, a count.
keyed_script() {
  cat <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $wtoken"
wrk.body = '{"item_id":"$witem","location_id":"$wlocation","quantity":1}'
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("id", threads)
end
local id, sent = 0, 0
function init(args)
  id = wrk.thread:get("id")
end
function request()
  sent = sent + 1
  wrk.headers["Idempotency-Key"] = "bench-$1-" .. id .. "-" .. sent
  return wrk.format()
end
LUA
}
# Logins are refused with 503 and Retry-After: 1 once the hash queue is full;
# a client that asks again at once turns the spare clients into a storm of
# refusals that takes the cores from the hashes (the rate fell to half the
# ceiling on two cores, where the queue holds 32 and wrk runs 64 clients).
# These clients wait the second they are told to, as a real client does.
cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$(var login)'
local told_to_wait = 0
function response(status, headers, body)
  if status == 503 then told_to_wait = told_to_wait + 1 end
end
function delay()
  if told_to_wait == 0 then return 0 end
  told_to_wait = told_to_wait - 1
  return 1000
end
LUA

wrk_rps() {
  local n=$1 args=()
  case $n in
    0) args=() ;;
    5) args=(-s "$work/place.lua") ;;
    6) args=(-s "$work/login.lua" --timeout 10s) ;;
    7) keyed_script "$RANDOM$RANDOM-$(date +%s%N)" >"$work/keyed.lua"
       args=(-s "$work/keyed.lua") ;;
    *) args=(-H "Authorization: Bearer $token") ;;
  esac
  "${load_pin[@]}" wrk -t"$threads" -c"$clients" -d"${seconds}s" "${args[@]}" "$service_url${urls[$n]}" |
    good_answers_per_second
}
# wrk's rate counts every answer; only the 2xx ones count here (a login
# refused with 503 because the hash queue is full is not a login).
good_answers_per_second() {
  awk '/ requests in / {total = $1} /Non-2xx or 3xx responses:/ {bad = $5}
       /Requests\/sec/ {rate = $2}
       END {print (total > 0) ? rate * (total - bad) / total : 0}'
}
nginx_rps() {
  "${load_pin[@]}" wrk -t"$threads" -c"$clients" -d"${seconds}s" "http://127.0.0.1:$nginx_port/health" |
    awk '/Requests\/sec/ {print $2}'
}
pgbench_tps() {
  local n=$1 mode=$2
  printf '%s\n' "${sqls[$n]}" >"$work/script.sql"
  "${load_pin[@]}" pgbench -n -M "$mode" -c "$clients" -j "$threads" -T "$seconds" \
    -D org="$org" -D item="$item" -D pattern=%gizmo% -D limit=20 -D offset=0 -D email="$email" \
    -D worg="$worg" -D witem="$witem" -D wlocation="$wlocation" -f "$work/script.sql" 2>/dev/null |
    awk '/^tps/ {print $3}'
}
# One core's bcrypt rate at cost 10, times the cores the service may use.
bcrypt_ceiling() {
  local cores
  cores=$("${server_pin[@]}" nproc)
  "$py" - "$cores" <<'PY'
import crypt, sys, time
salt = crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)
start, n = time.perf_counter(), 0
while time.perf_counter() - start < 2:
    crypt.crypt("benchmark-password", salt)
    n += 1
print(n / (time.perf_counter() - start) * int(sys.argv[1]))
PY
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for round in $(seq "$rounds"); do
  for n in $scenarios; do
    echo "round $round: ${names[$n]}" >&2
    wrk_rps "$n" >>"$work/service.$n"
    if [[ $n == 0 ]]; then
      nginx_rps >>"$work/nginx.$n"
      continue
    fi
    pgbench_tps "$n" prepared >>"$work/prepared.$n"
    pgbench_tps "$n" extended >>"$work/extended.$n"
    [[ $n == 6 ]] && bcrypt_ceiling >>"$work/bcrypt.$n"
  done
done

echo
echo "clients $clients, ${seconds}s per run, median of $rounds interleaved rounds;" \
  "cores: service ${SERVER_CPUS:-any}, load ${LOAD_CPUS:-any}, cluster $cluster_cores"
echo
echo "| scenario | service req/s | pgbench prepared tps | share | pgbench extended tps | share |"
echo "|---|---:|---:|---:|---:|---:|"
for n in $scenarios; do
  ours=$(median <"$work/service.$n")
  if [[ $n == 0 ]]; then
    theirs=$(median <"$work/nginx.$n")
    awk -v n="${names[$n]}" -v a="$ours" -v c="$theirs" \
      'BEGIN { printf "| %s | %.0f | nginx %.0f | %.0f %% of nginx | | |\n", n, a, c, 100 * a / c }'
    continue
  fi
  prepared=$(median <"$work/prepared.$n")
  extended=$(median <"$work/extended.$n")
  if [[ $n == 6 ]]; then
    # The user look-up is a small part of a login; bcrypt sets its rate.
    ceiling=$(median <"$work/bcrypt.$n")
    awk -v n="${names[$n]}" -v a="$ours" -v p="$prepared" -v e="$extended" -v c="$ceiling" \
      'BEGIN { printf "| %s | %.0f | %.0f | (bcrypt-bound) | %.0f | |\n", n, a, p, e
               printf "| login against cores x one core'"'"'s bcrypt rate | %.0f | %.0f | %.0f %% | | |\n", a, c, 100 * a / c }'
  else
    awk -v n="${names[$n]}" -v a="$ours" -v p="$prepared" -v e="$extended" \
      'BEGIN { printf "| %s | %.0f | %.0f | %.0f %% | %.0f | %.0f %% |\n", n, a, p, 100 * a / p, e, 100 * a / e }'
  fi
done
if [[ " $scenarios " == *" 5 "* && " $scenarios " == *" 7 "* ]]; then
  paste "$work/service.7" "$work/service.5" | awk '{print 100 * $1 / $2}' >"$work/keyed.ratio"
  echo
  echo "place-item with a key: $(median <"$work/keyed.ratio" | xargs printf '%.0f') % of place-item" \
    "without one (median of the rounds' ratios: $(xargs <"$work/keyed.ratio" printf '%.0f %% ')), side by side"
fi
