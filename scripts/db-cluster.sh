#!/usr/bin/env bash
# A local PostgreSQL cluster for running and testing the service:
#
#   scripts/db-cluster.sh start|stop|status|destroy|check
#
# The data lives in var/pgdata of the checkout (or, when the postgres user
# cannot reach the checkout, in a folder it owns under /var/tmp, with
# var/pgdata as a symlink to it). It listens on 127.0.0.1 only, on KB_PGPORT
# (default: the DB_PORT of the checkout's .env, else 55432), with trust
# authentication. start creates the roles
# kelmo_migrate (which owns the database kelmo_brel and migrates it) and
# kelmo_user (which the service works as, owning nothing) and applies the
# migrations with the service binary's migrate command (so the binary must be
# built first).
# destroy stops the cluster and removes its data wherever it was put; check
# fails, naming the setting that moves it, when the port is taken by
# anything but this cluster.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/lib/ports.sh"
port="$(cluster_port)"
pg_bin=/usr/lib/postgresql/15/bin
data="$repo/var/pgdata"

as_postgres() {
  if ((EUID == 0)); then
    # From / : the postgres user may not be allowed into the current folder.
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

# The folder under /var/tmp used when the postgres user cannot reach the
# checkout; one per checkout.
outside_dir() {
  printf '/var/tmp/kelmo-brel-core-%s' "$(printf '%s' "$repo" | sha256sum | cut -c1-16)"
}

# Makes var/pgdata point at a data folder the postgres user can use.
prepare_datadir() {
  mkdir -p "$repo/var"
  chmod 755 "$repo/var"
  if [[ -e "$data" || -L "$data" ]]; then
    return
  fi
  if ((EUID != 0)) || runuser -u postgres -- test -x "$repo/var"; then
    mkdir -m 700 "$data"
  else
    local outside
    outside="$(outside_dir)/pgdata"
    mkdir -p "$outside"
    chmod 700 "$outside"
    ln -s "$outside" "$data"
  fi
  if ((EUID == 0)); then
    chown -R postgres:postgres "$(readlink -f "$data")"
  fi
}

# The postgres user may not be able to follow var/pgdata itself, so every
# server command gets the resolved folder.
pgdata() {
  readlink -f "$data"
}

running() {
  [[ -f "$data/PG_VERSION" ]] && as_postgres "$pg_bin/pg_ctl" -D "$(pgdata)" status >/dev/null 2>&1
}

admin_psql() {
  /usr/bin/psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U postgres "$@"
}

# The port a running cluster of this checkout listens on (postmaster.pid).
running_port() {
  sed -n 4p "$(pgdata)/postmaster.pid" 2>/dev/null || true
}

# The port is this checkout's cluster's, or free; needs nothing built.
check() {
  if running; then
    local current
    current="$(running_port)"
    if [[ -n "$current" && "$current" != "$port" ]]; then
      echo "db-cluster: this checkout's cluster already runs on port $current, not $port;" \
        "stop it first ($0 stop) or set KB_PGPORT=$current" >&2
      exit 1
    fi
  elif port_taken "$port"; then
    echo "db-cluster: port $port on 127.0.0.1 is already in use by another program;" \
      "set KB_PGPORT to a free port (for example KB_PGPORT=$((port + 1)))" >&2
    exit 1
  fi
}

start() {
  check
  prepare_datadir
  local dir
  dir="$(pgdata)"
  if [[ ! -f "$dir/PG_VERSION" ]]; then
    as_postgres "$pg_bin/initdb" -D "$dir" -U postgres -E UTF8 -A trust >/dev/null
    # The socket sits in the data folder; TCP only on loopback.
    printf '%s\n' \
      "local all all trust" \
      "host  all all 127.0.0.1/32 trust" | as_postgres tee "$dir/pg_hba.conf" >/dev/null
  fi
  if ! running; then
    local log="$dir/server.log" before=0
    [[ -f "$log" ]] && before="$(stat -c %s "$log")"
    local complaint
    # Room beyond the default 100 connections: a benchmark's 64 pgbench
    # clients beside a service's pools and pollers, or two test runs on one
    # cluster, need more.
    if ! complaint="$(as_postgres "$pg_bin/pg_ctl" -D "$dir" -w -l "$log" \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=200" start \
      2>&1 >/dev/null)"; then
      # Only what this attempt wrote.
      local attempt
      attempt="$(tail -c +"$((before + 1))" "$log" 2>/dev/null || true)"
      if grep -q "Address already in use" <<<"$attempt"; then
        # Also a connection elsewhere can hold the port as its local end
        # when the port lies in the ephemeral range.
        echo "db-cluster: port $port on 127.0.0.1 is in use; set KB_PGPORT to a free port" \
          "(below $(cut -f1 /proc/sys/net/ipv4/ip_local_port_range) stays clear of" \
          "the ports outgoing connections pick)" >&2
      else
        echo "db-cluster: the database server did not start: $complaint" >&2
        echo "db-cluster: from $log:" >&2
        tail -n 15 <<<"$attempt" >&2
      fi
      exit 1
    fi
  fi
  admin_psql -d postgres <<'SQL'
SELECT 'CREATE ROLE kelmo_migrate LOGIN'
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kelmo_migrate') \gexec
SELECT 'CREATE ROLE kelmo_user LOGIN'
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'kelmo_user') \gexec
SELECT 'CREATE DATABASE kelmo_brel OWNER kelmo_migrate'
 WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = 'kelmo_brel') \gexec
SQL
  # Migrations run as kelmo_migrate, which owns the database and what they
  # create; the service works as kelmo_user, which owns nothing and gets the
  # rights on each new table from the default privileges. A database of an
  # earlier set-up (owned by kelmo_user, its tables by the superuser that
  # migrated them) is moved over here, once.
  admin_psql -d kelmo_brel <<'SQL'
DO $$
DECLARE
    owned record;
BEGIN
    IF (SELECT datdba FROM pg_database WHERE datname = current_database())
       = 'kelmo_migrate'::regrole THEN
        RETURN;
    END IF;
    ALTER DATABASE kelmo_brel OWNER TO kelmo_migrate;
    REASSIGN OWNED BY kelmo_user TO kelmo_migrate;
    FOR owned IN
        SELECT format('ALTER %s %s OWNER TO kelmo_migrate',
                      CASE c.relkind WHEN 'S' THEN 'SEQUENCE' WHEN 'v' THEN 'VIEW'
                                     ELSE 'TABLE' END, c.oid::regclass) AS command
          FROM pg_class c
         WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'v')
           AND NOT EXISTS (SELECT 1 FROM pg_depend d
                            WHERE d.objid = c.oid AND d.deptype = 'e')
        UNION ALL
        SELECT format('ALTER ROUTINE %s OWNER TO kelmo_migrate', p.oid::regprocedure)
          FROM pg_proc p
         WHERE p.pronamespace = 'public'::regnamespace
           AND NOT EXISTS (SELECT 1 FROM pg_depend d
                            WHERE d.objid = p.oid AND d.deptype = 'e')
    LOOP
        EXECUTE owned.command;
    END LOOP;
    GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO kelmo_user;
    IF to_regprocedure('restrict_serving_rights()') IS NOT NULL THEN
        PERFORM restrict_serving_rights();
    END IF;
END
$$;
ALTER DEFAULT PRIVILEGES FOR ROLE kelmo_migrate IN SCHEMA public
  GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO kelmo_user;
SQL
  "$repo/scripts/migrate.sh" -h 127.0.0.1 -p "$port" -U kelmo_migrate -d kelmo_brel
  echo "database cluster running on 127.0.0.1:$port (data in $(pgdata))"
}

stop() {
  if running; then
    as_postgres "$pg_bin/pg_ctl" -D "$(pgdata)" -m fast -w stop >/dev/null
  fi
  echo "database cluster stopped"
}

# Stops the cluster and removes its data: var/pgdata, and the folder under
# /var/tmp it may point at.
destroy() {
  stop
  # var/pgdata may be the folder itself or a symlink to the one under
  # /var/tmp; rm removes the symlink, not what it points at.
  rm -rf "$data" "$(outside_dir)"
  echo "database cluster removed"
}

status() {
  if running; then
    echo "database cluster running (data in $(pgdata))"
  else
    echo "database cluster not running"
    return 3
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  destroy) destroy ;;
  check) check ;;
  *) echo "usage: $0 start|stop|status|destroy|check" >&2; exit 2 ;;
esac
