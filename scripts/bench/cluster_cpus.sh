#!/usr/bin/env bash
# Where the PostgreSQL cluster a benchmark measures against runs: prints the
# cores its server processes may use (or "unknown" when the cluster is not on
# this machine or its process is not visible). With DB_CPUS set, first
# pins the postmaster and every process it has started to those cores; the
# backends it starts later inherit them. Both sides of a comparison must run
# their clusters on the same cores, apart from the service and the load.
#
# Usage: [DB_CPUS=4-5] scripts/bench/cluster_cpus.sh host port
set -euo pipefail

host=${1:?host} port=${2:?port}
postmaster=
# On this machine, the process listening on the port is the postmaster.
[[ $host == 127.0.0.1 || $host == localhost || $host == ::1 ]] &&
  postmaster=$(ss -Hltnp "sport = :$port" 2>/dev/null | grep -o 'pid=[0-9]*' | head -n 1 | cut -d= -f2)
if [[ -z $postmaster ]]; then
  echo unknown
  exit 0
fi
if [[ -n ${DB_CPUS:-} ]]; then
  for pid in "$postmaster" $(ps -o pid= --ppid "$postmaster"); do
    taskset -a -cp "$DB_CPUS" "$pid" >/dev/null 2>&1 || true
  done
fi
awk '/^Cpus_allowed_list:/ {print $2}' "/proc/$postmaster/status"
