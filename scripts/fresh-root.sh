#!/usr/bin/env bash
# Runs the README's two commands the way a newcomer meets them: in a fresh
# Debian 12 root (debootstrap) holding nothing but the base system and git,
# on a clone of this checkout's HEAD (commit first: only committed work is
# cloned).
#
#   scripts/fresh-root.sh [run|test|both]     (default both)
#
# run   starts ./scripts/run.sh, waits for the first 200 on /health and
#       reports the time it took and the packages it installed;
# test  runs ./scripts/test.sh to its end and reports its result.
# Each command gets a root of its own, unpacked from a base tarball made once
# (KB_FRESH_BASE, default /var/tmp/kelmo-brel-core-bookworm-base.tar). The
# roots share this machine's network, so the service, admin and cluster ports
# are moved clear of anything running here (KB_FRESH_PORT_BASE, default
# 27000, below the ephemeral range). KB_FRESH_KEEP=1 keeps the roots (under /var/tmp) for a look inside.
# Needs root and the debootstrap package.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what="${1:-both}"
base="${KB_FRESH_BASE:-/var/tmp/kelmo-brel-core-bookworm-base.tar}"
port_base="${KB_FRESH_PORT_BASE:-27000}"
api_port=$((port_base + 80)) admin_port=$((port_base + 64)) pg_port=$((port_base + 32))

if ((EUID != 0)); then
  echo "fresh-root: run as root (debootstrap and chroot)" >&2
  exit 1
fi
command -v debootstrap >/dev/null || {
  echo "fresh-root: debootstrap is missing (apt-get install debootstrap)" >&2
  exit 1
}

# The mirror this machine's own apt uses, so the root reaches the same one.
mirror="$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)"
mirror="${mirror:-http://deb.debian.org/debian}"

make_base() {
  [[ -s "$base" ]] && return
  local dir
  dir="$(mktemp -d /var/tmp/kb-fresh-base.XXXXXX)"
  echo "fresh-root: debootstrap bookworm from $mirror (once, into $base)"
  debootstrap --include=git,ca-certificates bookworm "$dir" "$mirror" >"$dir.log" 2>&1 || {
    tail -n 20 "$dir.log" >&2
    exit 1
  }
  # The machine's apt sources and settings, as a fresh install here has them.
  cp -a /etc/apt/sources.list.d/. "$dir/etc/apt/sources.list.d/"
  [[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$dir/etc/apt/"
  cp -a /etc/apt/apt.conf.d/. "$dir/etc/apt/apt.conf.d/"
  tar -C "$dir" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$dir" "$dir.log"
}

# Ends whatever still runs inside a root (a service, its cluster).
stop_root() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ "$(readlink "/proc/$pid/root" 2>/dev/null)" == "$1" ]] && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

roots=()
cleanup() {
  local root
  for root in "${roots[@]}"; do
    stop_root "$root"
    umount -R "$root/proc" "$root/sys" "$root/dev" 2>/dev/null || true
    if [[ "${KB_FRESH_KEEP:-0}" != 1 ]]; then
      rm -rf --one-file-system "$root"
    else
      echo "fresh-root: kept $root"
    fi
  done
}
trap cleanup EXIT

# new_root: unpacks the base into a new folder with this checkout's HEAD
# cloned at /root/kelmo-brel-core; prints the folder.
new_root() {
  local root
  root="$(mktemp -d /var/tmp/kb-fresh-root.XXXXXX)"
  tar -C "$root" -xf "$base"
  chmod 755 "$root"  # mktemp's 700 would keep every other user out of "/"
  # This machine's network as a fresh machine here has it: its name server,
  # and the certificates of its egress (npm's registry is reached over TLS
  # through it), with npm pointed at the system's store.
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    chroot "$root" update-ca-certificates >/dev/null 2>&1
  fi
  [[ -f /etc/npmrc ]] && cp /etc/npmrc "$root/etc/npmrc"
  git clone -q "$repo" "$root/root/kelmo-brel-core"
  mount -t proc proc "$root/proc"
  # Slaves, so that unmounting them later never reaches this machine's own.
  mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
  echo "$root"
}

in_root() {
  local root="$1"
  shift
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 SERVER_PORT="$api_port" ADMIN_PORT="$admin_port" KB_PGPORT="$pg_port" \
    /bin/bash -c "cd /root/kelmo-brel-core && $*"
}

packages_in() {
  chroot "$1" dpkg-query -W -f='${Status}\n' | grep -c "install ok installed"
}

status=0
make_base

if [[ "$what" == run || "$what" == both ]]; then
  root="$(new_root)"
  roots+=("$root")
  before="$(packages_in "$root")"
  log="$root/run.log"
  started=$SECONDS
  in_root "$root" ./scripts/run.sh >"$log" 2>&1 &
  run_pid=$!
  answered=0
  # Set-up installs and builds first; give it the time a slow machine needs.
  while kill -0 "$run_pid" 2>/dev/null && ((SECONDS - started < 1800)); do
    if [[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$api_port/health")" == 200 ]]; then
      answered=1
      break
    fi
    sleep 1
  done
  elapsed=$((SECONDS - started))
  after="$(packages_in "$root")"
  if ((answered)); then
    echo "fresh-root: run: first 200 on /health after ${elapsed} s;" \
      "$((after - before)) packages installed ($before in the base root)"
  else
    echo "fresh-root: run FAILED after ${elapsed} s; the last lines of its output:" >&2
    tail -n 30 "$log" >&2
    status=1
  fi
  stop_root "$root"
  wait "$run_pid" 2>/dev/null || true
fi

if [[ "$what" == test || "$what" == both ]]; then
  root="$(new_root)"
  roots+=("$root")
  log="$root/test.log"
  started=$SECONDS
  if in_root "$root" ./scripts/test.sh >"$log" 2>&1; then
    echo "fresh-root: test: passed in $((SECONDS - started)) s"
  else
    echo "fresh-root: test FAILED after $((SECONDS - started)) s" >&2
    status=1
  fi
  # The stage times and any failure summary.
  sed -n '/^== time per stage/,$p' "$log"
  grep -E "FAILED|failed|ERROR" "$log" | tail -n 30 >&2 || true
fi
exit "$status"
