#!/usr/bin/env bash
# The rate of single-row placement inserts (each with its ledger entry, as the
# service writes them) with the triggers that keep the placement counts
# against the same inserts with those triggers disabled, in
# one run: pgbench with prepared statements, rounds alternating the two, the
# medians and their ratio. The inserts go to an organization of ITEMS items x
# LOCATIONS locations (default 450 x 450) holding PLACEMENTS placements
# (default 202,500, one per pair), made once with SQL and reused; each insert
# picks its item and location at random, so that clients seldom touch one
# item's count row at the same time.
#
# Needs a cluster on PGHOST/PGPORT (migrations applied) that the superuser
# postgres may reach: the triggers are disabled with ALTER TABLE for the runs
# without them, and enabled again at the end whatever happens. LOAD_CPUS pins
# pgbench; DB_CPUS pins the cluster (cluster_cpus.sh), and the heading says
# where it runs.
#
# Usage: [LOAD_CPUS=2-3] [DB_CPUS=4-5] PGPORT=55432 \
#          scripts/bench/placement_insert_counts.sh [clients] [seconds] [rounds]
set -euo pipefail

clients=${1:-16}
seconds=${2:-10}
rounds=${3:-3}
items=${ITEMS:-450} locations=${LOCATIONS:-450} placements=${PLACEMENTS:-202500}
export PGHOST=${PGHOST:-127.0.0.1} PGPORT=${PGPORT:-5432} PGDATABASE=kelmo_brel
here=$(dirname "$0")
load_pin=()
[[ -n ${LOAD_CPUS:-} ]] && load_pin=(taskset -c "$LOAD_CPUS")
work=$(mktemp -d)
admin() { /usr/bin/psql -X -q -At -v ON_ERROR_STOP=1 -U postgres "$@"; }
org=
# The inserts made without the triggers are counted again, so the
# organization's counts stay exact for later runs.
cleanup() {
  admin -c 'ALTER TABLE item_placements ENABLE TRIGGER USER' || true
  [[ -n $org ]] && admin <<SQL || true
BEGIN;
LOCK TABLE item_placements IN SHARE ROW EXCLUSIVE MODE;
DELETE FROM placement_counts WHERE organization_id = '$org';
INSERT INTO placement_counts (organization_id, item_id, stripe, placements)
SELECT organization_id, item_id, 0, count(*) FROM item_placements
WHERE organization_id = '$org' GROUP BY organization_id, item_id;
COMMIT;
SQL
  rm -rf "$work"
}
trap cleanup EXIT

name="bench-insert-${items}x${locations}"
org=$(admin -c "SELECT id FROM organizations WHERE name = '$name'")
if [[ -n $org && $(admin -c "SELECT count(*) FROM item_placements WHERE organization_id = '$org'") \
      -lt $placements ]]; then
  admin -c "DELETE FROM organizations WHERE id = '$org'"
  org=
fi
if [[ -z $org ]]; then
  # Ids the pgbench script can compute from a number: md5 of a fixed prefix.
  org=$(admin -c "SELECT gen_random_uuid()")
  # Bulk-loaded placements carry no entries: only the tables' owner may say so.
  admin <<SQL
SET kelmo.unrecorded_placements = 'allowed';
INSERT INTO organizations (id, name, type, settings, created_at)
VALUES ('$org', '$name', 'bench', NULL, now());
INSERT INTO items (id, organization_id, name, description, category, created_at)
SELECT md5('$org item ' || n)::uuid, '$org', 'Item ' || n, '', 'cat', now()
FROM generate_series(1, $items) n;
INSERT INTO storage_locations (id, organization_id, parent_id, name, address, type, coordinates,
                               created_at)
SELECT md5('$org location ' || n)::uuid, '$org', NULL, 'Location ' || n, '', 'shelf', NULL, now()
FROM generate_series(1, $locations) n;
INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity, created_at)
SELECT gen_random_uuid(), '$org', md5('$org item ' || (1 + g % $items))::uuid,
       md5('$org location ' || (1 + (g / $items) % $locations))::uuid, 1, now()
FROM generate_series(0, $placements - 1) g;
VACUUM ANALYZE item_placements;
SQL
fi
cat >"$work/insert.sql" <<SQL
\set i random(1, $items)
\set l random(1, $locations)
WITH placed AS (INSERT INTO item_placements (id, organization_id, item_id, location_id, quantity, created_at) VALUES (gen_random_uuid(), '$org', md5('$org item ' || :i)::uuid, md5('$org location ' || :l)::uuid, 1, now()) RETURNING id, organization_id, item_id, location_id, quantity) INSERT INTO stock_movements (organization_id, placement_id, item_id, kind, from_location_id, to_location_id, quantity_before, quantity_after, user_id, user_email) SELECT organization_id, id, item_id, 'placed', NULL, location_id, NULL, quantity, '$org', 'bench@example.com' FROM placed;
SQL
# Only the count triggers are switched: a placement commits only with its
# ledger entry, so both sides write it (as the service does) and keep the
# ledger's check.
count_triggers() {
  local t
  for t in placement_counts_insert placement_counts_delete placement_counts_update \
           placement_counts_truncate; do
    admin -c "ALTER TABLE item_placements $1 TRIGGER $t"
  done
}

insert_tps() {
  "${load_pin[@]}" pgbench -n -M prepared -U kelmo_user -c "$clients" -j "$(( clients < 4 ? clients : 4 ))" \
    -T "$seconds" -f "$work/insert.sql" 2>/dev/null | awk '/^tps/ {print $3}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

cores=$("$here/cluster_cpus.sh" "$PGHOST" "$PGPORT")
for round in $(seq "$rounds"); do
  echo "round $round" >&2
  count_triggers ENABLE
  insert_tps >>"$work/with"
  count_triggers DISABLE
  insert_tps >>"$work/without"
done
with=$(median <"$work/with") without=$(median <"$work/without")
echo
echo "clients $clients, ${seconds}s per run, median of $rounds alternating rounds," \
  "load on cores ${LOAD_CPUS:-any}, cluster on cores $cores"
echo
echo "| inserts/s with the count triggers | without | share |"
echo "|---:|---:|---:|"
awk -v a="$with" -v b="$without" 'BEGIN { printf "| %.0f | %.0f | %.0f %% |\n", a, b, 100 * a / b }'
