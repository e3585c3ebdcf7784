#!/usr/bin/env bash
# Applies db/migrations/NNNN_*.sql in order, each at most once, each in its
# own transaction, and records the applied versions in schema_migrations.
#
#   scripts/migrate.sh [-h host] [-p port] [-d dbname] [-U user]
#
# Unset options fall back to libpq's PGHOST, PGPORT, PGDATABASE and PGUSER.
# Run it as a superuser: migrations may create extensions.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
migrations="${KB_MIGRATIONS_DIR:-$here/../db/migrations}"
psql_bin="${PSQL:-/usr/bin/psql}"

conn=()
while getopts "h:p:d:U:" opt; do
  case "$opt" in
    h) conn+=(-h "$OPTARG") ;;
    p) conn+=(-p "$OPTARG") ;;
    d) conn+=(-d "$OPTARG") ;;
    U) conn+=(-U "$OPTARG") ;;
    *) echo "usage: $0 [-h host] [-p port] [-d dbname] [-U user]" >&2; exit 2 ;;
  esac
done

shopt -s nullglob
files=("$migrations"/[0-9][0-9][0-9][0-9]_*.sql)
if ((${#files[@]} == 0)); then
  echo "migrate: no migrations in $migrations" >&2
  exit 1
fi

for file in "${files[@]}"; do
  name="$(basename "$file" .sql)"
  version="${name%%_*}"
  # One session and one transaction per file. The advisory lock serialises
  # concurrent runs, so the applied check and the apply cannot race.
  "$psql_bin" "${conn[@]}" -X -q -At -v ON_ERROR_STOP=1 --single-transaction \
    -v version="$version" -v file="$file" <<'SQL'
SET client_min_messages = warning;
SELECT pg_advisory_xact_lock(7263510042) AS locked \gset
CREATE TABLE IF NOT EXISTS schema_migrations (
    version    text PRIMARY KEY,
    applied_at timestamptz NOT NULL DEFAULT now()
);
SELECT EXISTS (SELECT 1 FROM schema_migrations WHERE version = :'version') AS applied \gset
\if :applied
\else
\echo applying :file
\i :file
INSERT INTO schema_migrations (version, applied_at) VALUES (:'version', now());
\endif
SQL
done
