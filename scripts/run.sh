#!/usr/bin/env bash
# Builds the service, starts the local database cluster and runs the service
# in the checkout, where it reads .env.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KB_BUILD_DIR:-build}"

# setup.sh builds the binary the cluster script's migrations need.
"$repo/scripts/setup.sh"
"$repo/scripts/db-cluster.sh" start
"$repo/scripts/write-env.sh"
cd "$repo"
# .env keeps the cluster port of its first run; a KB_PGPORT given now wins.
if [[ -n "${KB_PGPORT:-}" && -z "${DB_PORT:-}" ]]; then
  export DB_PORT="$KB_PGPORT"
fi

# The service's own message for a taken port is "Failed to start server"
# with the system's error; say here which setting moves it.
port="${SERVER_PORT:-$(sed -n 's/^SERVER_PORT=//p' .env | tail -n 1)}"
port="${port:-8080}"
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "run: port $port is already in use; set SERVER_PORT to a free port" \
    "(in the environment or in .env), for example SERVER_PORT=$((port + 1)) $0" >&2
  exit 1
fi
exec "$build_dir/kelmo-brel-core"
