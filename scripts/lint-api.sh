#!/usr/bin/env bash
# Lints the API reference (docs/openapi.yaml) with the pinned @redocly/cli and
# checks that the page built from it, docs/api.html, is current. The page is
# committed because the binary embeds it and the C++ build must not need npm.
#
#   scripts/lint-api.sh            lint, then fail if docs/api.html is stale
#   scripts/lint-api.sh --update   lint, then rewrite docs/api.html
#
# Installs docs/node_modules from docs/package-lock.json with `npm ci` only
# when it was not installed from this very lock yet, so later runs need no
# network.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
docs="$repo/docs"
update=0
[[ "${1:-}" == "--update" ]] && update=1

# The pinned @redocly/cli runs on Node.js 18.17 or later: Debian 12's own
# (18.20), which scripts/setup.sh test installs.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "lint-api: node and npm are needed (Node.js 18.17 or later; scripts/setup.sh test" \
    "installs Debian's nodejs and npm)" >&2
  exit 1
fi

# Keep the tool quiet and off the network once installed.
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_UPDATE_NOTIFIER=1

cd "$docs"
# node_modules is installed from exactly this lock, or installed anew.
stamp=node_modules/.installed-from-lock
lock_sum="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [[ "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ]]; then
  echo "lint-api: installing docs/node_modules from docs/package-lock.json"
  npm ci --no-audit --no-fund --prefer-offline
  echo "$lock_sum" > "$stamp"
fi
redocly="$docs/node_modules/.bin/redocly"

"$redocly" lint openapi.yaml

build_page() {
  "$redocly" build-docs openapi.yaml --disableGoogleFont --title "kelmo-brel-core API" \
    --output "$1" >/dev/null
  node inline-redoc.mjs "$1"
}
if ((update)); then
  build_page api.html
  echo "lint-api: docs/api.html rebuilt"
  exit 0
fi
fresh="$(mktemp --suffix=.html)"
trap 'rm -f "$fresh"' EXIT
build_page "$fresh"
if ! cmp -s "$fresh" api.html; then
  echo "lint-api: docs/api.html is not built from the current docs/openapi.yaml;" \
       "run scripts/lint-api.sh --update and commit it" >&2
  exit 1
fi
echo "lint-api: docs/openapi.yaml lints clean and docs/api.html is current"
