#!/usr/bin/env bash
# Builds everything, starts the local database cluster and runs the unit and
# database tests (ctest) and the functional and interoperability tests
# (pytest) against it.
# Exits non-zero when any of them fails.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KB_BUILD_DIR:-build}"
cd "$repo"

"$repo/scripts/setup.sh"
"$repo/scripts/db-cluster.sh" start

export KB_TEST_PGPORT="${KB_PGPORT:-55432}"
KB_BINARY="$(realpath -m "$build_dir")/kelmo-brel-core"
export KB_BINARY

status=0
# The API reference: lint docs/openapi.yaml, check docs/api.html is current.
"$repo/scripts/lint-api.sh" || status=1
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
