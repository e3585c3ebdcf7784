#!/usr/bin/env bash
# Throughput of the three hot stock changes (place-item, move, re-count), each
# writing its ledger row, against pgbench running the same statements (the
# service's look-ups, then the change with its ledger insert) as prepared
# statements with the same number of clients. Changes spread over PLACEMENTS
# placements so that clients rarely wait on one row's lock; pgbench gets one
# script per placement, picked at random like wrk picks its placement. The two
# sides alternate for ROUNDS rounds (default 3) and the medians are compared,
# so that a drift in the machine's load hits both alike.
# Needs a running service (SERVICE_URL, default http://127.0.0.1:8080) on the
# database given by PGHOST/PGPORT/PGUSER/PGDATABASE, plus wrk and pgbench.
# Usage: scripts/bench/ledger_vs_pgbench.sh [clients] [seconds]
set -euo pipefail

clients=${1:-16}
seconds=${2:-10}
service_url=${SERVICE_URL:-http://127.0.0.1:8080}
threads=${WRK_THREADS:-2}
placements=${PLACEMENTS:-64}
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

py=/usr/bin/python3
# One organization with one item, two locations and the placements to change.
"$py" - "$service_url" "$placements" "$work" <<'PY'
import json, sys, uuid, requests
base, count, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
r = requests.post(f"{base}/api/auth/register", json={
    "organization_name": "bench", "user_email": f"bench-{uuid.uuid4().hex}@example.com",
    "user_password": "benchmark-password"})
r.raise_for_status()
body = r.json()
h = {"Authorization": f"Bearer {body['token']}"}
item = requests.post(f"{base}/api/items", json={"name": "bolt"}, headers=h).json()["id"]
locs = [requests.post(f"{base}/api/locations", json={"name": n, "address": "a", "type": "shelf"},
                      headers=h).json()["id"] for n in ("shelf", "bin")]
ids = []
for _ in range(count):
    r = requests.post(f"{base}/api/operations/place-item",
                      json={"item_id": item, "location_id": locs[0], "quantity": 5}, headers=h)
    r.raise_for_status()
    ids.append(r.json()["id"])
with open(f"{work}/env", "w") as f:
    print(body["token"], body["organization"]["id"], body["user"]["id"], body["user"]["email"],
          item, locs[0], locs[1], file=f)
with open(f"{work}/placements", "w") as f:
    print("\n".join(ids), file=f)
PY
read -r token org user email item location target <"$work/env"
mapfile -t ids <"$work/placements"

# A wrk script whose requests pick one of the placements at random.
lua_ids=$(printf '"%s",' "${ids[@]}")
wrk_lua() {  # method, path with {p} for the placement, body with {q} for a quantity
  cat >"$work/wrk.lua" <<LUA
local ids = {${lua_ids}}
wrk.headers["Authorization"] = "Bearer ${token}"
wrk.headers["Content-Type"] = "application/json"
request = function()
  local path = string.gsub("$2", "{p}", ids[math.random(#ids)])
  local body = string.gsub('$3', "{q}", tostring(math.random(1, 1000)))
  return wrk.format("$1", path, nil, body)
end
LUA
  wrk -t"$threads" -c"$clients" -d"${seconds}s" -s "$work/wrk.lua" "$service_url" |
    awk '/Requests\/sec/ {print $2}'
}
pgbench_tps() {  # the script, with :p for the placement
  local files=() i=0 quote="'"
  for id in "${ids[@]}"; do
    printf '%s\n' "${1//:p/$quote$id$quote}" >"$work/script$i.sql"
    files+=(-f "$work/script$i.sql")
    i=$((i + 1))
  done
  pgbench -n -M prepared -c "$clients" -j "$threads" -T "$seconds" \
    -D org="$org" -D item="$item" -D location="$location" -D target="$target" \
    -D user="$user" -D email="$email" "${files[@]}" 2>/dev/null |
    awk '/^tps/ {print $3}'
}
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
compare() {  # name, method, path, body, pgbench script
  local ours=() theirs=() round a b
  for ((round = 0; round < rounds; round++)); do
    ours+=("$(wrk_lua "$2" "$3" "$4")")
    theirs+=("$(pgbench_tps "$5")")
  done
  a=$(median "${ours[@]}")
  b=$(median "${theirs[@]}")
  awk -v n="$1" -v a="$a" -v b="$b" \
    'BEGIN { printf "%-20s service %9.0f req/s   pgbench %9.0f tps   share %5.1f %%\n", n, a, b, 100 * a / b }'
}

record="INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, from_location_id, to_location_id, quantity_before, quantity_after, user_id, user_email)"
get_item="SELECT id, organization_id, name, description, category, created_at FROM items WHERE id = :item AND organization_id = :org;"
get_location="SELECT id, organization_id, parent_id, name, address, type, coordinates, created_at FROM storage_locations WHERE id = :location AND organization_id = :org;"
get_target="SELECT id, organization_id, parent_id, name, address, type, coordinates, created_at FROM storage_locations WHERE id = :target AND organization_id = :org;"
get_placement="SELECT id, organization_id, item_id, location_id, quantity, created_at FROM item_placements WHERE id = :p AND organization_id = :org;"

# Placing: item and location look-ups, then the insert with its ledger row.
compare place-item POST /api/operations/place-item \
  "{\"item_id\":\"$item\",\"location_id\":\"$location\",\"quantity\":{q}}" "$get_item
$get_location
\\set q random(1, 1000)
WITH placed AS (INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity, created_at) VALUES (gen_random_uuid(), :org, :item, :location, :q, now()) RETURNING id, organization_id, item_id, location_id, quantity) $record SELECT organization_id, id, item_id, 'placed', NULL, location_id, NULL, quantity, :user, :email FROM placed;"

# Moving: placement and location look-ups, then the locked move with its row.
compare move-item POST "/api/operations/move-item/{p}" "{\"new_location_id\":\"$target\"}" \
  "$get_placement
$get_target
WITH moved AS (UPDATE item_placements p SET location_id = :target FROM (SELECT id, location_id FROM item_placements WHERE id = :p AND organization_id = :org FOR UPDATE) old WHERE p.id = old.id RETURNING p.id, p.organization_id, p.item_id, old.location_id AS from_location_id, p.location_id AS to_location_id, p.quantity) $record SELECT organization_id, id, item_id, 'moved', from_location_id, to_location_id, quantity, quantity, :user, :email FROM moved;"

# Re-counting: the placement look-up, then the locked update with its row.
compare re-count PUT "/api/operations/placements/{p}/quantity" "{\"quantity\":{q}}" \
  "$get_placement
\\set q random(1, 1000)
WITH recounted AS (UPDATE item_placements p SET quantity = :q FROM (SELECT id, quantity FROM item_placements WHERE id = :p AND organization_id = :org FOR UPDATE) old WHERE p.id = old.id RETURNING p.id, p.organization_id, p.item_id, p.location_id, old.quantity AS quantity_before, p.quantity AS quantity_after) $record SELECT organization_id, id, item_id, 'recounted', location_id, location_id, quantity_before, quantity_after, :user, :email FROM recounted;"
