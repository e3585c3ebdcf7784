#!/usr/bin/env bash
# Builds the service, starts the local database cluster and runs the service
# in the checkout, where it reads .env.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KB_BUILD_DIR:-build}"

"$repo/scripts/setup.sh"
"$repo/scripts/db-cluster.sh" start
"$repo/scripts/write-env.sh"
cd "$repo"
exec "$build_dir/kelmo-brel-core"
