#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB) from a configured and built build
# folder and prints the path of the .deb:
#
#   scripts/package.sh            # after scripts/setup.sh
#
# KB_BUILD_DIR (default build) names the build folder. The package holds the
# binary in /usr/bin, the systemd unit and /etc/kelmo-brel-core/kelmo-brel-core.env;
# its library dependencies are computed from the binary (dpkg-shlibdeps).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
build_dir="$(realpath -m "${KB_BUILD_DIR:-build}")"

cmake --build "$build_dir" --target kelmo-brel-core >/dev/null
out="$build_dir/package"
rm -rf "$out/_CPack_Packages"
mkdir -p "$out"
(cd "$build_dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/kelmo-brel-core_*.deb
