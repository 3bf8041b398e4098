#!/usr/bin/env bash
# Installs the Debian packages that livefx is built, tested and benchmarked with, or the packages
# named as arguments (scripts/build-windows.sh names its own). Debian 12, as root. Installs only
# what is missing.
#   bash scripts/install-deps.sh [PACKAGE...]
set -euo pipefail

packages=(
  cmake g++ make pkg-config clang-format
  libasound2-dev libsndfile1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
  sox hyperfine python3 jq time
  lv2-dev liblilv-dev lilv-utils lv2file jalv sordi jackd2 libjack-jackd2-dev
  pipewire wireplumber dbus-daemon
  help2man groff-base man-db bsdextrautils gzip dpkg-dev lintian unzip
)
# Never pipewire-alsa: it takes ALSA's default device over from the PulseAudio test server.
[ $# -gt 0 ] && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
