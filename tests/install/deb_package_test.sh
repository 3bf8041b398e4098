#!/usr/bin/env bash
# Makes the Debian package of a build with CPack, checks it with lintian and its file list,
# unpacks it into a scratch root and runs what it installed there: both programs, their manual
# pages and the plugin bundle through the LV2 tools.
#   tests/install/deb_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "${1:?usage: deb_package_test.sh BUILD_DIR VERSION}" && pwd)
version=${2:?usage: deb_package_test.sh BUILD_DIR VERSION}
source "$(dirname "$0")/package_test_support.sh"

# Made under a umask that hides what it makes from other users: the package's folders must be
# open to everyone all the same.
umask 077
make_package DEB "livefx_${version}_$(dpkg --print-architecture).deb"
deb=$package

# No error and no warning; the info tags that remain are named in the README.
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian"; }

# Exactly the project's files, each owned by root; directories only as the files need them.
expected="./usr/bin/livefx
./usr/bin/livefx-render
./usr/lib/lv2/livefx.lv2/livefx.so
./usr/lib/lv2/livefx.lv2/livefx.ttl
./usr/lib/lv2/livefx.lv2/manifest.ttl
./usr/share/doc/livefx/README.md
./usr/share/doc/livefx/changelog.gz
./usr/share/doc/livefx/copyright
./usr/share/man/man1/livefx-render.1.gz
./usr/share/man/man1/livefx.1.gz"
listing=$(dpkg -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
[ "$files" = "$expected" ] || fail "dpkg -c lists other files:
$(diff <(echo "$expected") <(echo "$files") || true)"
owners=$(awk '{ print $2 }' <<<"$listing" | sort -u)
[ "$owners" = root/root ] || fail "owners: $owners"
modes=$(awk '$1 ~ /^d/ { print $1 }' <<<"$listing" | sort -u)
[ "$modes" = drwxr-xr-x ] || fail "folder modes: $modes"
dirs=$(awk '$1 ~ /^d/ { sub(/\/$/, "", $6); print $6 }' <<<"$listing" | sort)
needed=$(for f in $files; do
  d=$(dirname "$f")
  while [ "$d" != . ]; do
    echo "$d"
    d=$(dirname "$d")
  done
done | sort -u)
[ "$dirs" = "$needed" ] || fail "directories: $(diff <(echo "$needed") <(echo "$dirs") || true)"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version field"
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "Section field"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libasound2 libsndfile1 libc6; do
  [[ "$depends" == *"$lib ("* ]] || fail "Depends lacks $lib: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
usr="$root/usr"

# The programs as installed, stripped: their versions, and a render with the build tree's bits.
[ "$("$usr/bin/livefx" --version)" = "livefx $version" ] || fail "livefx --version"
[ "$("$usr/bin/livefx-render" --version)" = "livefx-render $version" ] ||
  fail "livefx-render --version"
sox -n -r 44100 -c 1 -b 32 -e floating-point "$scratch/in.wav" synth 0.3 sine 440 noise
"$usr/bin/livefx-render" --effect delay --tail 0 "$scratch/in.wav" "$scratch/installed.wav"
"$build/tools/livefx-render" --effect delay --tail 0 "$scratch/in.wav" "$scratch/built.wav"
# Whether two renders of in.wav hold the same samples: the last bytes of both files (float
# stereo, as long as the input). Their headers may differ: the peak chunk holds the second in
# which the file was written, which two renders need not share.
bytes=$(($(soxi -s "$scratch/in.wav") * 8))
same_samples() {
  cmp <(tail -c "$bytes" "$1") <(tail -c "$bytes" "$2")
}
[ "$(stat -c %s "$scratch/installed.wav")" = "$(stat -c %s "$scratch/built.wav")" ] ||
  fail "installed and built renders differ in length"
same_samples "$scratch/installed.wav" "$scratch/built.wav" ||
  fail "installed and built renders differ"

# The manual pages: whole, with their sections, every option of --help, no groff warning.
for program in livefx livefx-render; do
  page="$usr/share/man/man1/$program.1.gz"
  warnings=$(zcat "$page" | groff -ww -z -man 2>&1) || fail "groff on $program.1"
  [ -z "$warnings" ] || fail "groff warns on $program.1: $warnings"
  text=$(MANWIDTH=200 man -l "$page" 2>&1 | col -b)
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$program.1 has no $section section"
  done
  grep -q "^ *$program - " <<<"$text" || fail "$program.1 names no $program"
  for option in $("$usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "$program.1 lacks $option, which --help lists"
  done
done
# The changelog is Debian's, its latest entry this version.
zcat "$usr/share/doc/livefx/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
  fail "changelog's latest version"

# The bundle under the installed lib/lv2, found by the LV2 tools, with the version.
export LV2_PATH="$usr/lib/lv2"
uris=$(lv2ls)
[ "$(wc -l <<<"$uris")" = 1 ] || fail "lv2ls lists: $uris"
info=$(lv2info "$uris")
grep -q "Bundle: *file://$usr/lib/lv2/livefx.lv2/" <<<"$info" || fail "lv2info: $info"
grep -q "Binary: *file://$usr/lib/lv2/livefx.lv2/livefx.so" <<<"$info" || fail "lv2info: $info"
triples=$(sordi "$usr/lib/lv2/livefx.lv2/livefx.ttl")
IFS=. read -r _ minor micro <<<"$version"
grep -q "lv2core#minorVersion> \"$minor\"" <<<"$triples" || fail "lv2:minorVersion is not $minor"
grep -q "lv2core#microVersion> \"$micro\"" <<<"$triples" || fail "lv2:microVersion is not $micro"
# The page that the description gives is the README that the package installs.
homepage=$(sed -n 's|.*xmlns.com/foaf/0.1/homepage> <\(file://[^>]*\)>.*|\1|p' <<<"$triples")
[ "$homepage" = file:///usr/share/doc/livefx/README.md ] || fail "foaf:homepage is '$homepage'"
[ -f "$root${homepage#file://}" ] || fail "the package holds no ${homepage#file://}"
# lv2apply runs the installed plugin with the delay over the same input: the renderer's samples.
lv2apply -i "$scratch/in.wav" -o "$scratch/applied.wav" -c mode 1 "$uris" >/dev/null 2>&1 ||
  fail "lv2apply with the installed bundle"
same_samples "$scratch/applied.wav" "$scratch/installed.wav" ||
  fail "the installed plugin's delay differs from the renderer's"
echo "the package $(basename "$deb") installs and runs"
