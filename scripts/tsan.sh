#!/usr/bin/env bash
# The functional tests that drive the service's threads against each other
# (concurrent requests, pipelined statements, overload, hostile clients,
# database faults, shutdown and the admin listener beside the API) on a
# ThreadSanitizer build (build-tsan/), while one more service of that build
# serves KB_TEST_LOAD (default 8) concurrent clients for the whole run and is
# shut down under that load at the end. Any ThreadSanitizer report on a
# service's standard error fails the run. The other suites exercise the same
# threads with less contention; the AddressSanitizer stage runs them all.
#
#   scripts/tsan.sh [pytest arguments]    (default: the files below)
#
# Uses the local cluster (scripts/db-cluster.sh), which it starts when
# needed; KB_TSAN_BUILD_DIR (default build-tsan) names the build folder.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/lib/ports.sh"
build_dir="${KB_TSAN_BUILD_DIR:-build-tsan}"
cd "$repo"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_SANITIZE=thread \
  -DKB_TESTS=OFF >/dev/null
cmake --build "$build_dir" ${KB_BUILD_JOBS:+-j "$KB_BUILD_JOBS"} --target kelmo-brel-core

"$repo/scripts/db-cluster.sh" start >/dev/null
export KB_TEST_PGPORT="$(cluster_port)"
export KB_BINARY="$repo/$build_dir/kelmo-brel-core"
export KB_TEST_LOAD="${KB_TEST_LOAD:-8}"
# Stop at the first report with both stacks; the run fails on it.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4}"

if (($# == 0)); then
  set -- tests/functional/{test_admin,test_auth,test_database_faults,test_frame,test_history,test_hostile_clients,test_integrity,test_notify,test_overload,test_pipelining,test_robustness,test_search_counts,test_search_isolation,test_tenant_plans}.py
fi
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$@"
