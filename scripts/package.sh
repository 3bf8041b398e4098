#!/usr/bin/env bash
# Builds the two packages of livefx into dist/, with CPack:
#   livefx_VERSION_ARCH.deb    the Linux build (build/): the programs, their manual pages, the
#                              LV2 bundle and the documents; lintian finds no error or warning
#   livefx-VERSION-win32.zip   the MinGW build (build-windows/): livefx.exe, README, LICENSE
# Installs what is missing first (Debian 12, as root).
#   bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
# Whatever an earlier configure of build/ left in its cache, the package holds every part, built
# as released.
bash scripts/build.sh -DLIVEFX_BUILD_PLUGIN=ON -DLIVEFX_BUILD_MAN=ON -DLIVEFX_SANITIZE=
bash scripts/build-windows.sh
mkdir -p dist
work=$(mktemp -d "$root/dist/.cpack.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack --config build/CPackConfig.cmake -G DEB -B "$work/deb" >/dev/null
cpack --config build-windows/CPackConfig.cmake -G ZIP -B "$work/zip" >/dev/null
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb')
zip=$(find "$work/zip" -maxdepth 1 -name '*.zip')
lintian --fail-on error,warning "$deb"
mv "$deb" "$zip" dist/
echo "dist/$(basename "$deb")"
echo "dist/$(basename "$zip")"
