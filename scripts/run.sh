#!/usr/bin/env bash
# Runs the service from the checkout on a local database cluster: checks the
# ports first, installs what building and running need (scripts/setup.sh
# run), builds the service, starts the cluster and runs the service in the
# foreground, where it reads .env (written on the first run). Ctrl-C stops
# the service; the cluster keeps running (scripts/db-cluster.sh stop).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KB_BUILD_DIR:-build}"
source "$repo/scripts/lib/ports.sh"

# Before installing or building: every port this run needs is free (the
# cluster's may be this checkout's cluster's own).
port="$(setting SERVER_PORT 8080)"
if port_taken "$port"; then
  echo "run: port $port is already in use; set SERVER_PORT to a free port" \
    "(in the environment or in .env), for example SERVER_PORT=$((port + 1)) $0" >&2
  exit 1
fi
admin_port="$(setting ADMIN_PORT "")"
if [[ -n "$admin_port" && "$admin_port" != 0 ]] && port_taken "$admin_port"; then
  echo "run: ADMIN_PORT $admin_port is already in use; set ADMIN_PORT to a free port," \
    "or to 0 for no admin listener" >&2
  exit 1
fi
"$repo/scripts/db-cluster.sh" check

"$repo/scripts/setup.sh" run
"$repo/scripts/db-cluster.sh" start
"$repo/scripts/write-env.sh"
cd "$repo"
exec "$build_dir/kelmo-brel-core"
