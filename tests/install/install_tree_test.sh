#!/usr/bin/env bash
# cmake --install of a build under prefixes that a user may give (one with a space, a relative
# one) and a umask that hides what it makes from other users: the folders it makes are open to
# everyone, and the installed plugin's description is valid Turtle whose homepage is the
# installed README.
#   tests/install/install_tree_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: install_tree_test.sh BUILD_DIR}" && pwd)
source "$(dirname "$0")/package_test_support.sh"

umask 077
check_install() {
  local root=$1
  local modes
  modes=$(find "$root" -type d -printf '%M\n' | sort -u)
  [ "$modes" = drwxr-xr-x ] || fail "folder modes under $root: $modes"
  local ttl="$root/lib/lv2/livefx.lv2/livefx.ttl"
  local triples
  triples=$(sordi "$ttl") || fail "$ttl is not valid Turtle"
  local homepage
  homepage=$(sed -n 's|.*xmlns.com/foaf/0.1/homepage> <\(file://[^>]*\)>.*|\1|p' <<<"$triples")
  [ "$homepage" = "file://${root// /%20}/share/doc/livefx/README.md" ] ||
    fail "foaf:homepage is '$homepage'"
  [ -f "$root/share/doc/livefx/README.md" ] || fail "no README under $root"
  LV2_PATH="$root/lib/lv2" lv2info urn:livefx:lv2:livefx >"$scratch/info" 2>&1 ||
    fail "lv2info: $(cat "$scratch/info")"
}

spaced="$scratch/my apps"
cmake --install "$build" --prefix "$spaced" >"$scratch/log" 2>&1 || fail "$(cat "$scratch/log")"
check_install "$spaced"
(cd "$scratch" && cmake --install "$build" --prefix relative --component lv2) >"$scratch/log" 2>&1 ||
  fail "$(cat "$scratch/log")"
check_install "$scratch/relative"
echo "the installs under '$spaced' and a relative prefix are usable"
