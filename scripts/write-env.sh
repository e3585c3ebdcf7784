#!/usr/bin/env bash
# Writes .env in the checkout on first use: a fresh random JWT_SECRET and the
# address of the local database cluster. Later runs keep it, except that a
# KB_PGPORT given now moves its DB_PORT along with the cluster.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/lib/ports.sh"
env_file="$repo/.env"
port="$(cluster_port)"

if [[ -e "$env_file" ]]; then
  if [[ "$(DB_PORT="" setting DB_PORT "")" != "$port" ]]; then
    sed -i '/^DB_PORT=/d' "$env_file"
    echo "DB_PORT=$port" >>"$env_file"
    echo "$env_file: DB_PORT=$port, the cluster's port"
  fi
  exit 0
fi

secret="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
umask 077
{
  echo "JWT_SECRET=$secret"
  echo "DB_HOST=127.0.0.1"
  echo "DB_PORT=$port"
} >"$env_file"
chmod 600 "$env_file"
echo "wrote $env_file"
