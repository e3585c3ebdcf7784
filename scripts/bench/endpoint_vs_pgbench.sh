#!/usr/bin/env bash
# Side-by-side throughput of database-backed endpoints against pgbench
# running the same SQL with the same number of clients, in one run.
# Needs a running service (SERVICE_URL, default http://127.0.0.1:8080) on the
# database given by PGHOST/PGPORT/PGUSER/PGDATABASE, plus wrk and pgbench.
# pgbench sends each statement with the extended protocol, as the service's
# first use of a text does; PGBENCH_MODE=prepared compares with prepared
# statements instead.
# Usage: scripts/bench/endpoint_vs_pgbench.sh [clients] [seconds]
set -euo pipefail

clients=${1:-16}
seconds=${2:-10}
service_url=${SERVICE_URL:-http://127.0.0.1:8080}
threads=${WRK_THREADS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

py=/usr/bin/python3
# One organization with one item and one location holding it.
read -r token org item location < <("$py" - "$service_url" <<'PY'
import json, sys, uuid, requests
base = sys.argv[1]
r = requests.post(f"{base}/api/auth/register", json={
    "organization_name": "bench", "user_email": f"bench-{uuid.uuid4().hex}@example.com",
    "user_password": "benchmark-password"})
r.raise_for_status()
body = r.json()
h = {"Authorization": f"Bearer {body['token']}"}
item = requests.post(f"{base}/api/items", json={"name": "bolt", "description": "m6", "category": "hw"}, headers=h).json()
loc = requests.post(f"{base}/api/locations", json={"name": "shelf", "address": "a", "type": "shelf"}, headers=h).json()
requests.post(f"{base}/api/operations/place-item", json={"item_id": item["id"], "location_id": loc["id"], "quantity": 5}, headers=h).raise_for_status()
print(body["token"], body["organization"]["id"], item["id"], loc["id"])
PY
)

wrk_rps() {
  wrk -t"$threads" -c"$clients" -d"${seconds}s" -H "Authorization: Bearer $token" "$1" |
    awk '/Requests\/sec/ {print $2}'
}
pgbench_tps() {
  printf '%s\n' "$1" >"$work/script.sql"
  pgbench -n -M "${PGBENCH_MODE:-extended}" -c "$clients" -j "$threads" -T "$seconds" \
    -D org="$org" -D item="$item" -D location="$location" -f "$work/script.sql" 2>/dev/null |
    awk '/^tps/ {print $3}'
}
compare() {
  local name=$1 url=$2 sql=$3 ours theirs
  ours=$(wrk_rps "$url")
  theirs=$(pgbench_tps "$sql")
  awk -v n="$name" -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "%-28s service %9.0f req/s   pgbench %9.0f tps   ratio %5.1f %%\n", n, a, b, 100 * a / b }'
}

compare "GET /api/items/:id" "$service_url/api/items/$item" \
  "SELECT id, organization_id, name, description, category, created_at FROM items WHERE id = :item AND organization_id = :org"
compare "GET /api/items" "$service_url/api/items" \
  "SELECT id, organization_id, name, description, category, created_at FROM items WHERE organization_id = :org ORDER BY name"
compare "GET /api/locations/:id" "$service_url/api/locations/$location" \
  "SELECT id, organization_id, parent_id, name, address, type, coordinates, created_at FROM storage_locations WHERE id = :location AND organization_id = :org"
# The placement list first makes sure the item exists: two statements.
compare "GET .../items/:id/placements" "$service_url/api/operations/items/$item/placements" \
  "SELECT id, organization_id, name, description, category, created_at FROM items WHERE id = :item AND organization_id = :org;
SELECT id, organization_id, item_id, location_id, quantity, created_at FROM item_placements WHERE item_id = :item AND organization_id = :org ORDER BY created_at DESC"
