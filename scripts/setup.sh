#!/usr/bin/env bash
# Prepares a Debian 12 machine (run as root) and builds into build/:
#
#   scripts/setup.sh run    the packages of scripts/packages/run.list, then
#                           the service alone
#   scripts/setup.sh test   those of run.list and test.list, then the service
#                           and its unit tests
#
# Installs only what is missing, without starting the services packages
# bring (nginx, HAProxy, PgBouncer, the distribution's PostgreSQL cluster):
# this project starts what it needs itself, on ports of its own. Safe to run
# again. KB_BUILD_DIR (default build) and KB_BUILD_JOBS (default: all cores)
# tune the build.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KB_BUILD_DIR:-build}"
purpose="${1:-test}"
case "$purpose" in
  run) lists=(run) ;;
  test) lists=(run test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

packages=()
for list in "${lists[@]}"; do
  # One or more names a line; "#" starts a comment.
  read -ra names <<<"$(sed 's/#.*//' "$repo/scripts/packages/$list.list" | tr '\n' ' ')"
  packages+=("${names[@]}")
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for pkg in "${packages[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done

# The API lint runs on Debian's own Node.js: a nodejs package from another
# source (one a machine happens to carry) is replaced by the archive's.
install_extra=()
if [[ " ${packages[*]} " == *" nodejs "* ]] && installed nodejs; then
  have="$(dpkg-query -W -f='${Version}' nodejs)"
  debian="$(apt-cache madison nodejs | awk -F' *[|] *' 'NR == 1 { print $2 }')"
  if [[ -n "$debian" ]] && ! apt-cache madison nodejs | grep -qF "| $have |"; then
    echo "setup: nodejs $have is not Debian's; installing Debian's $debian in its place"
    missing+=("nodejs=$debian")
    install_extra+=(--allow-downgrades)
  fi
fi

if ((${#missing[@]} > 0)); then
  if ((EUID != 0)); then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # invoke-rc.d and deb-systemd-invoke ask policy-rc.d before starting a
  # service; 101 means "not now". One the machine already has is kept.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e "$policy" ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${install_extra[@]}" "${missing[@]}"
fi

cd "$repo"
if [[ "$purpose" == run ]]; then
  # The unit tests stay out of a folder configured here first (GoogleTest is
  # a test package); a folder the test set-up configured keeps them.
  tests=()
  [[ -f "$build_dir/CMakeCache.txt" ]] || tests=(-DKB_TESTS=OFF)
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${tests[@]}" >/dev/null
  cmake --build "$build_dir" ${KB_BUILD_JOBS:+-j "$KB_BUILD_JOBS"} --target kelmo-brel-core
else
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKB_TESTS=ON >/dev/null
  cmake --build "$build_dir" ${KB_BUILD_JOBS:+-j "$KB_BUILD_JOBS"}
fi
