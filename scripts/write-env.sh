#!/usr/bin/env bash
# Writes .env in the checkout on first use: a fresh random JWT_SECRET and the
# address of the local database cluster. An existing .env is left alone.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
env_file="$repo/.env"

if [[ -e "$env_file" ]]; then
  exit 0
fi

secret="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
umask 077
{
  echo "JWT_SECRET=$secret"
  echo "DB_HOST=127.0.0.1"
  echo "DB_PORT=${KB_PGPORT:-55432}"
} >"$env_file"
chmod 600 "$env_file"
echo "wrote $env_file"
