# Sourced by the scripts that start things on this machine: which ports the
# local cluster, the service and its admin listener use, and whether one is
# free. Expects $repo (the checkout).

# The value of a setting: the environment's, else the checkout's .env's,
# else the default given.
setting() {
  local name="$1" default="$2" value
  if [[ -n "${!name:-}" ]]; then
    printf '%s' "${!name}"
    return
  fi
  value="$(sed -n "s/^$name=//p" "$repo/.env" 2>/dev/null | tail -n 1)"
  printf '%s' "${value:-$default}"
}

# The local cluster's port: KB_PGPORT when given, else the one .env points
# the service at, else 55432. The cluster and .env thus agree on every run.
cluster_port() {
  if [[ -n "${KB_PGPORT:-}" ]]; then
    printf '%s' "$KB_PGPORT"
  else
    DB_PORT="" setting DB_PORT 55432
  fi
}

# True when something accepts TCP connections on 127.0.0.1:$1.
port_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
