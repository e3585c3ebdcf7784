#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang, build-fuzz/) and runs each
# for the given number of seconds (default 20), all at once, each from its
# seed corpus in tests/fuzz/corpus/<target>. New inputs the fuzzer keeps go to
# a scratch folder, never into the repository; a crash, a broken invariant,
# a leak or a hang fails the run and leaves the input and the report there.
#
#   scripts/fuzz.sh [seconds per target] [target ...]
#
# KB_FUZZ_BUILD_DIR (default build-fuzz) and KB_FUZZ_WORK (default: a new
# folder under /tmp) tune it; KB_FUZZ_JOBS caps how many targets run at once
# (default: all).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
shift $(($# > 0 ? 1 : 0))
build_dir="${KB_FUZZ_BUILD_DIR:-build-fuzz}"
work="${KB_FUZZ_WORK:-$(mktemp -d /tmp/kb-fuzz.XXXXXX)}"
cd "$repo"

CXX="${KB_FUZZ_CXX:-clang++-16}" cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_FUZZ=ON >/dev/null
cmake --build "$build_dir" ${KB_BUILD_JOBS:+-j "$KB_BUILD_JOBS"}

if (($# > 0)); then
  targets=("$@")
else
  targets=()
  for source in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" _fuzz.cpp)"
    targets+=("$name")
  done
fi

# Leaks count as findings; UBSan reports stop the target like ASan's do.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

run_target() {
  local name="$1" dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  # Seeds are read from the repository; what the fuzzer adds lands in the
  # scratch corpus (the first folder given).
  (cd "$dir" && "$repo/$build_dir/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$repo/tests/fuzz/corpus/$name" \
    >"$dir/log" 2>&1)
}

jobs_max="${KB_FUZZ_JOBS:-${#targets[@]}}"
declare -A pids=()
for name in "${targets[@]}"; do
  if [[ ! -x "$build_dir/fuzz_$name" ]]; then
    echo "fuzz: no target $name" >&2
    exit 2
  fi
  while (($(jobs -rp | wc -l) >= jobs_max)); do wait -n || true; done
  run_target "$name" &
  pids[$name]=$!
done

status=0
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log")"
    echo "fuzz: $name: ${runs:-?} runs in ${seconds}s, no finding"
  else
    status=1
    echo "fuzz: $name FAILED; input and report in $work/$name" >&2
    grep -m 5 -E 'ERROR|runtime error|invariant failed|Test unit written' "$work/$name/log" >&2 || true
  fi
done
echo "fuzz: scratch corpora in $work"
exit "$status"
