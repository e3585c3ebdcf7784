#!/usr/bin/env bash
# What one webhook costs place-item: the rate of POST /api/operations/place-item
# for an organization without webhooks and for one with a webhook subscribed
# to every kind (its deliveries made meanwhile to a receiver on loopback that
# answers 200 at once), measured in interleaved rounds on one service, with
# the medians and their ratio. The hooked organization's deliveries run during
# its own rounds and after them; what is still owed when a round starts is
# printed with it.
#
# The script starts the binary itself (WEBHOOK_ALLOW_PRIVATE=true) on the
# database given by PGHOST/PGPORT (role kelmo_user, database kelmo_brel,
# migrations applied). SERVER_CPUS pins the service, LOAD_CPUS wrk and the
# receiver.
#
# Usage: BINARY=build/kelmo-brel-core PGPORT=55432 \
#          scripts/bench/webhook_cost.sh [clients] [seconds] [rounds]
set -euo pipefail

clients=${1:-32}
seconds=${2:-10}
rounds=${3:-3}
binary=$(realpath "${BINARY:?BINARY names the service binary}")
threads=${WRK_THREADS:-2}
export PGHOST=${PGHOST:-127.0.0.1} PGPORT=${PGPORT:-5432} PGUSER=kelmo_user PGDATABASE=kelmo_brel
py=/usr/bin/python3
work=$(mktemp -d)
server_pin=() load_pin=()
[[ -n ${SERVER_CPUS:-} ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n ${LOAD_CPUS:-} ]] && load_pin=(taskset -c "$LOAD_CPUS")
cleanup() {
  for pid in service receiver; do
    [[ -f $work/$pid.pid ]] && kill "$(cat "$work/$pid.pid")" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { "$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

receiver_port=$(free_port)
"${load_pin[@]}" "$py" - "$receiver_port" <<'PY' &
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
class Answer(BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Answer).serve_forever()
PY
echo $! >"$work/receiver.pid"

port=$(free_port)
service_url=http://127.0.0.1:$port
(cd "$work" && exec env -i PATH="$PATH" SERVER_MODE=release SERVER_HOST=127.0.0.1 \
  SERVER_PORT="$port" ADMIN_PORT=0 JWT_SECRET="bench-$RANDOM$RANDOM" DB_HOST="$PGHOST" DB_PORT="$PGPORT" \
  DB_USER=kelmo_user DB_NAME=kelmo_brel DB_SSLMODE=disable WEBHOOK_ALLOW_PRIVATE=true \
  "${server_pin[@]}" "$binary" >/dev/null 2>&1) &
echo $! >"$work/service.pid"
for _ in $(seq 100); do curl -fs "$service_url/health" >/dev/null && break; sleep 0.1; done

# Per organization: its token, organization, item and location.
"$py" - "$service_url" "http://127.0.0.1:$receiver_port/hook" >"$work/vars" <<'PY'
import sys, uuid, requests
base, hook = sys.argv[1], sys.argv[2]
s = requests.Session()
for name in ("plain", "hooked"):
    r = s.post(f"{base}/api/auth/register", json={
        "organization_name": f"bench-{name}", "user_email": f"bench-{uuid.uuid4().hex}@example.com",
        "user_password": "benchmark-password"})
    r.raise_for_status()
    body = r.json()
    h = {"Authorization": f"Bearer {body['token']}"}
    org = body["organization"]["id"]
    item = s.post(f"{base}/api/items", json={"name": "bolt"}, headers=h).json()["id"]
    location = s.post(f"{base}/api/locations", json={"name": "bin", "address": "a", "type": "bin"},
                      headers=h).json()["id"]
    if name == "hooked":
        s.post(f"{base}/api/organizations/{org}/webhooks", json={"url": hook},
               headers=h).raise_for_status()
    print(f"{name} {body['token']} {org} {item} {location}")
PY
while read -r name token org item location; do
  cat >"$work/$name.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
wrk.body = '{"item_id":"$item","location_id":"$location","quantity":1}'
LUA
  echo "$org" >"$work/$name.org"
done <"$work/vars"

owed() {
  psql -XAtq -c "SELECT count(*) FROM webhook_deliveries WHERE failed_at IS NULL"
}
rate() {
  "${load_pin[@]}" wrk -t"$threads" -c"$clients" -d"${seconds}s" -s "$work/$1.lua" \
    "$service_url/api/operations/place-item" |
    awk '/ requests in / {total = $1} /Non-2xx or 3xx responses:/ {bad = $5}
         /Requests\/sec/ {rate = $2}
         END {print (total > 0) ? rate * (total - bad) / total : 0}'
}
declare -a plain hooked
for round in $(seq "$rounds"); do
  plain+=("$(rate plain)")
  before=$(owed)
  hooked+=("$(rate hooked)")
  echo "round $round: plain ${plain[-1]}/s, hooked ${hooked[-1]}/s (deliveries owed at its start: $before, at its end: $(owed))"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
p=$(median "${plain[@]}") h=$(median "${hooked[@]}")
echo "place-item, $clients clients, ${seconds}s x $rounds rounds: without webhooks $p/s, with one $h/s, ratio $(awk -v h="$h" -v p="$p" 'BEGIN {printf "%.3f", h / p}')"
# Its webhook goes with the script, so that no later service keeps calling a
# receiver that is gone; the service stops first (a delete meeting its
# dispatcher's updates of the same backlog can end in a deadlock).
kill "$(cat "$work/service.pid")" && rm "$work/service.pid"
psql -XAtq -c "DELETE FROM webhooks WHERE organization_id = '$(cat "$work/hooked.org")'"
