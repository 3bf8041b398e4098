#!/usr/bin/env bash
# Makes the Windows zip of a MinGW build with CPack, checks what it holds, unpacks it and runs
# the unpacked livefx.exe under Wine (scripts/wine-run.sh, in the build's prefix).
#   tests/install/zip_package_test.sh BUILD_DIR VERSION WINE_RUN
set -euo pipefail
usage="usage: zip_package_test.sh BUILD_DIR VERSION WINE_RUN"
build=$(cd "${1:?$usage}" && pwd)
version=${2:?$usage}
wine_run=${3:?$usage}
source "$(dirname "$0")/package_test_support.sh"

name="livefx-$version-win32"
make_package ZIP "$name.zip"
zip=$package

expected="$name/LICENSE.txt
$name/README.md
$name/livefx.exe"
files=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
[ "$files" = "$expected" ] || fail "the zip holds other files:
$(diff <(echo "$expected") <(echo "$files") || true)"

unzip -q "$zip" -d "$scratch/unpacked"
dir="$scratch/unpacked/$name"
cmp "$dir/LICENSE.txt" "$(dirname "$0")/../../LICENSE" || fail "LICENSE.txt is not LICENSE"
out=$(bash "$wine_run" "$dir/livefx.exe" --version | tr -d '\r')
[ "$out" = "livefx $version" ] || fail "livefx.exe --version printed '$out'"
echo "the zip $name.zip unpacks and runs"
