#!/usr/bin/env bash
# Prepares a Debian 12 machine (run as root): installs the missing build and
# test packages, then configures and builds the service. Safe to run again.
#
# KB_BUILD_DIR (default build) and KB_BUILD_JOBS (default: all cores) tune
# the build.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KB_BUILD_DIR:-build}"

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libpq-dev libssl-dev libcrypt-dev libgtest-dev googletest
  postgresql-15  # ships the contrib modules (pg_trgm) on Debian 12
  python3-pytest python3-requests python3-jwt python3-bcrypt
  python3-jsonschema python3-yaml chromium  # API reference checks
  python3-prometheus-client  # the admin listener's metrics checks
  file dpkg-dev systemd  # the Debian package: cpack's dependency scan, unit checks
  wrk nginx-light curl  # the benchmarks in scripts/bench
  clang-14 libfuzzer-14-dev libclang-rt-14-dev  # the fuzz targets (scripts/fuzz.sh)
  pgbouncer haproxy  # scripts/scale-test.sh: the pooler and the balancer
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} > 0)); then
  if ((EUID != 0)); then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cd "$repo"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" ${KB_BUILD_JOBS:+-j "$KB_BUILD_JOBS"}
