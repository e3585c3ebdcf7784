#!/usr/bin/env bash
# Applies the database migrations with the service binary's own `migrate`
# command: the files of db/migrations as they were when the binary was built,
# in order, each at most once and in its own transaction, recorded in
# schema_migrations, under an advisory lock so concurrent runs never race.
#
#   scripts/migrate.sh [-h host] [-p port] [-d dbname] [-U user]
#
# The options set DB_HOST, DB_PORT, DB_NAME and DB_MIGRATE_USER (the role that
# migrates and owns the tables) for the binary; unset ones come from the
# environment or a .env file in the current folder, as for the service. KB_BINARY names the binary (default build/kelmo-brel-core of
# the checkout, or of KB_BUILD_DIR). Run it as a role that may create
# extensions: migrations may create pg_trgm.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KB_BUILD_DIR:-build}"
[[ "$build_dir" == /* ]] || build_dir="$repo/$build_dir"
binary="${KB_BINARY:-$build_dir/kelmo-brel-core}"

while getopts "h:p:d:U:" opt; do
  case "$opt" in
    h) export DB_HOST="$OPTARG" ;;
    p) export DB_PORT="$OPTARG" ;;
    d) export DB_NAME="$OPTARG" ;;
    U) export DB_MIGRATE_USER="$OPTARG" ;;
    *) echo "usage: $0 [-h host] [-p port] [-d dbname] [-U user]" >&2; exit 2 ;;
  esac
done

if [[ ! -x "$binary" ]]; then
  echo "migrate: $binary is missing; build the service first (scripts/setup.sh)" >&2
  exit 1
fi
exec "$binary" migrate
