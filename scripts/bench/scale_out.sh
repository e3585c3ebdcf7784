# Throughput through HAProxy with one, two and three instances of the
# service, sourced by `scripts/scale-test.sh bench` once PgBouncer and the
# three instances run, each instance on two cores of its own (taskset), HAProxy
# and PgBouncer on one core each, wrk on two more. For get-item and
# place-item it prints the request rate and the CPU each part used, in cores
# (CPU seconds over wall seconds, read from /proc/<pid>/stat), PostgreSQL
# counted over the postmaster and all its children. Figures are measured,
# never asserted; other work on the machine shows in them.
# shellcheck shell=bash disable=SC2154  # the variables of scale-test.sh

bench_seconds="${BENCH_SECONDS:-10}"
bench_clients="${BENCH_CLIENTS:-64}"
data_dir="$(superuser_sql "SHOW data_directory")"
postmaster="$(head -n 1 "$data_dir/postmaster.pid")"

# Data: one organization with an item and a location.
"$py" - "http://127.0.0.1:${ports[1]}" >"$work/bench.vars" <<'PY'
import sys, uuid, requests
base = sys.argv[1]
r = requests.post(f"{base}/api/auth/register", json={
    "organization_name": "bench", "user_email": f"bench-{uuid.uuid4().hex}@example.com",
    "user_password": "benchmark-password"})
r.raise_for_status()
token = r.json()["token"]
h = {"Authorization": f"Bearer {token}"}
item = requests.post(f"{base}/api/items", headers=h, json={
    "name": "bolt", "description": "m6", "category": "hw"}).json()["id"]
location = requests.post(f"{base}/api/locations", headers=h, json={
    "name": "bin", "address": "a", "type": "bin"}).json()["id"]
print(f"token={token}\nitem={item}\nlocation={location}")
PY
bench_var() { sed -n "s/^$1=//p" "$work/bench.vars"; }
token="$(bench_var token)" item="$(bench_var item)" location="$(bench_var location)"
cat >"$work/place.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
wrk.body = '{"item_id":"$item","location_id":"$location","quantity":1}'
LUA

# CPU ticks by part: "part ticks" lines.
cpu_ticks() {
  "$py" - "$postmaster" "$(cat "$work/bouncer.pid")" "$haproxy_pid" "${pids[@]:1}" <<'PY'
import os, sys
roots = dict(zip(("postgres", "pgbouncer", "haproxy"), sys.argv[1:4]))
roots.update((f"instance {n}", pid) for n, pid in enumerate(sys.argv[4:], 1))
ticks, parents = {}, {}
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    parents[pid], ticks[pid] = fields[1], int(fields[11]) + int(fields[12])
def tree(pid):
    """The process and all its descendants (runuser and taskset start the
    programs as children)."""
    return ticks.get(pid, 0) + sum(tree(c) for c, p in parents.items() if p == pid)
total = {"instances": 0}
for part, pid in roots.items():
    if part.startswith("instance"):
        total["instances"] += tree(pid)
    else:
        total[part] = tree(pid)
for part, used in total.items():
    print(part, used)
PY
}

run_wrk() {  # scenario
  local args=(-H "Authorization: Bearer $token") url="http://127.0.0.1:$haproxy_port/api/items/$item"
  if [[ $1 == place-item ]]; then
    args=(-s "$work/place.lua") url="http://127.0.0.1:$haproxy_port/api/operations/place-item"
  fi
  taskset -c "$LOAD_CPUS" wrk -t2 -c"$bench_clients" -d"${bench_seconds}s" "${args[@]}" "$url" |
    awk '/Requests\/sec/ {print $2} /Non-2xx/ {print "non-2xx " $NF > "/dev/stderr"}'
}

ticks_per_second="$(getconf CLK_TCK)"
echo
echo "wrk $bench_clients connections, ${bench_seconds}s per run; CPU in cores (seconds of CPU per second)"
echo
echo "| instances | scenario | req/s | PostgreSQL | PgBouncer | HAProxy | instances |"
echo "|---:|---|---:|---:|---:|---:|---:|"
for n in 1 2 3; do
  start_haproxy "$n"
  for scenario in get-item place-item; do
    cpu_ticks >"$work/before"
    start_time="$(date +%s.%N)"
    rate="$(run_wrk "$scenario")"
    end_time="$(date +%s.%N)"
    cpu_ticks >"$work/after"
    awk -v n="$n" -v s="$scenario" -v r="$rate" -v hz="$ticks_per_second" \
      -v wall="$(awk -v a="$start_time" -v b="$end_time" 'BEGIN {print b - a}')" '
      NR == FNR { before[$1] = $2; next }
      { used[$1] = ($2 - before[$1]) / hz / wall }
      END { printf "| %d | %s | %.0f | %.2f | %.2f | %.2f | %.2f |\n", n, s, r,
              used["postgres"], used["pgbouncer"], used["haproxy"], used["instances"] }' \
      "$work/before" "$work/after"
  done
  stop_pid "$haproxy_pid"
done
