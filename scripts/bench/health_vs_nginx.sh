#!/usr/bin/env bash
# Side-by-side throughput of GET /health against nginx answering the same
# bytes, in one run on this machine. Needs a running service (SERVICE_URL,
# default http://127.0.0.1:8080) and wrk and nginx installed.
# For a fair split of the machine, start the service under
# `taskset -c $SERVER_CPUS` and set SERVER_CPUS and LOAD_CPUS here: nginx then
# runs on the same cores as the service and wrk on the others.
# Usage: scripts/bench/health_vs_nginx.sh [connections] [seconds]
set -euo pipefail

connections=${1:-64}
seconds=${2:-10}
service_url=${SERVICE_URL:-http://127.0.0.1:8080}
nginx_port=${NGINX_PORT:-18089}
threads=${WRK_THREADS:-2}
work=$(mktemp -d)
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT

body='{"service":"kelmo-brel-core","status":"ok"}'
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health {
      default_type "application/json; charset=utf-8";
      return 200 '$body';
    }
  }
}
CONF
server_pin=() load_pin=()
[[ -n ${SERVER_CPUS:-} ]] && server_pin=(taskset -c "$SERVER_CPUS")
[[ -n ${LOAD_CPUS:-} ]] && load_pin=(taskset -c "$LOAD_CPUS")
"${server_pin[@]}" nginx -c "$work/nginx.conf"
sleep 0.5

run() {
  "${load_pin[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'
}

ours=$(run "$service_url/health")
theirs=$(run "http://127.0.0.1:$nginx_port/health")
echo "service /health: $ours req/s"
echo "nginx   /health: $theirs req/s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio: %.1f %%\n", 100 * a / b }'
