#!/usr/bin/env bash
# Builds everything, starts the local database cluster and runs every test:
#   release    the API reference lint, the Debian package build, the unit and
#              database tests (ctest) and the functional and interoperability
#              tests (pytest) against the release build;
#   sanitize   the unit, database and functional tests again against an
#              AddressSanitizer + UndefinedBehaviorSanitizer build
#              (build-asan/); any sanitizer report fails the run;
#   fuzz       every fuzz target for KB_FUZZ_SECONDS (default 20) seconds,
#              all at once (scripts/fuzz.sh);
#   tsan       the concurrency, shutdown and load tests against a
#              ThreadSanitizer build under concurrent load (scripts/tsan.sh).
# Prints what each stage cost and exits non-zero when any of them fails.
# KB_TEST_STAGES (default "release sanitize fuzz tsan") picks stages. A
# cluster this run started is stopped at the end; one that was already
# running is left running. Tests that install the package on this machine or
# take the well-known ports 8080 and 5432 run only with
# KB_TEST_DISPOSABLE_HOST=1 (CI sets it).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/lib/ports.sh"
build_dir="${KB_BUILD_DIR:-build}"
asan_dir="${KB_ASAN_BUILD_DIR:-build-asan}"
stages=" ${KB_TEST_STAGES:-release sanitize fuzz tsan} "
cd "$repo"

# Sanitizer settings for every process of the sanitize stage (the functional
# harness hands them to each service): stop at the first report, with its
# stack; leaks, stack use after return and initialization order count too.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

status=0
timings=()
started=$SECONDS
stage_start=$SECONDS
finish_stage() {
  timings+=("$(printf '%-9s %4d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
has_stage() { [[ "$stages" == *" $1 "* ]]; }

# One pytest run per suite: each folder has a conftest.py of its own, and two
# of them in one run would shadow each other's "from conftest import".
run_pytest() {
  local suite
  for suite in "$@"; do
    if [[ -d "$suite" ]]; then
      /usr/bin/python3 -m pytest -q -p no:cacheprovider --durations=12 "$suite" || status=1
    fi
  done
}

"$repo/scripts/db-cluster.sh" check
"$repo/scripts/setup.sh" test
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
export KB_TEST_PGPORT="$(cluster_port)"
finish_stage setup

if has_stage release; then
  echo "== release build"
  # The API reference: lint docs/openapi.yaml, check docs/api.html is current.
  "$repo/scripts/lint-api.sh" || status=1
  # --- Debian package, checked by tests/functional/test_package.py --------
  if KB_PACKAGE="$("$repo/scripts/package.sh" | tail -n 1)"; then
    export KB_PACKAGE
  else
    echo "package build FAILED" >&2
    status=1
  fi
  # --- end of package block -------------------------------------------------
  KB_BINARY="$(realpath -m "$build_dir")/kelmo-brel-core" ctest --test-dir "$build_dir" \
    --output-on-failure || status=1
  KB_BINARY="$(realpath -m "$build_dir")/kelmo-brel-core" run_pytest tests/functional tests/interop
  finish_stage release
fi

if has_stage sanitize; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_SANITIZE=ON >/dev/null
  if cmake --build "$asan_dir" ${KB_BUILD_JOBS:+-j "$KB_BUILD_JOBS"}; then
    ctest --test-dir "$asan_dir" --output-on-failure || status=1
    KB_BINARY="$(realpath -m "$asan_dir")/kelmo-brel-core" run_pytest tests/functional
  else
    status=1
  fi
  finish_stage sanitize
fi

if has_stage fuzz; then
  echo "== fuzz targets"
  "$repo/scripts/fuzz.sh" "${KB_FUZZ_SECONDS:-20}" || status=1
  finish_stage fuzz
fi

if has_stage tsan; then
  echo "== ThreadSanitizer build under load"
  "$repo/scripts/tsan.sh" || status=1
  finish_stage tsan
fi

echo "== time per stage"
printf '%s\n' "${timings[@]}" "$(printf '%-9s %4d s' total $((SECONDS - started)))"
if ((status != 0)); then
  echo "tests FAILED" >&2
fi
exit "$status"
