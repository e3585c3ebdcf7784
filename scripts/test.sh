#!/usr/bin/env bash
# Builds everything, starts the local database cluster and runs the unit and
# database tests (ctest) and the functional and interoperability tests
# (pytest) against it; builds the Debian package for the package tests.
# Exits non-zero when any of them fails. A cluster this run started is
# stopped at the end; one that was already running is left running.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KB_BUILD_DIR:-build}"
cd "$repo"

"$repo/scripts/setup.sh"
# --- database cluster: stopped at exit only if this run started it ---------
cluster_was_running=0
if "$repo/scripts/db-cluster.sh" status >/dev/null 2>&1; then
  cluster_was_running=1
fi
stop_cluster() {
  if ((cluster_was_running == 0)); then
    "$repo/scripts/db-cluster.sh" stop >/dev/null || true
  fi
}
trap stop_cluster EXIT
"$repo/scripts/db-cluster.sh" start
# --- end of cluster block ---------------------------------------------------

export KB_TEST_PGPORT="${KB_PGPORT:-55432}"
KB_BINARY="$(realpath -m "$build_dir")/kelmo-brel-core"
export KB_BINARY

status=0
# The API reference: lint docs/openapi.yaml, check docs/api.html is current.
"$repo/scripts/lint-api.sh" || status=1
# --- Debian package, checked by tests/functional/test_package.py ----------
if KB_PACKAGE="$("$repo/scripts/package.sh" | tail -n 1)"; then
  export KB_PACKAGE
else
  echo "package build FAILED" >&2
  status=1
fi
# --- end of package block ---------------------------------------------------
ctest --test-dir "$build_dir" --output-on-failure || status=1
# One pytest run per suite: each folder has a conftest.py of its own, and two
# of them in one run would shadow each other's "from conftest import".
for suite in tests/functional tests/interop; do
  if [[ -d "$suite" ]]; then
    /usr/bin/python3 -m pytest -q -p no:cacheprovider "$suite" || status=1
  fi
done

if ((status != 0)); then
  echo "tests FAILED" >&2
fi
exit "$status"
