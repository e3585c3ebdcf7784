#!/usr/bin/env bash
# Side-by-side throughput of GET /health against nginx answering the same
# bytes, in one run on this machine. Needs a running service (SERVICE_URL,
# default http://127.0.0.1:8080) and wrk and nginx installed.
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
nginx -c "$work/nginx.conf"
sleep 0.5

run() {
  wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'
}

ours=$(run "$service_url/health")
theirs=$(run "http://127.0.0.1:$nginx_port/health")
echo "service /health: $ours req/s"
echo "nginx   /health: $theirs req/s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio: %.1f %%\n", 100 * a / b }'
