#!/usr/bin/env bash
# The plugin beside Debian's other LV2 reverbs and delays, measured in one run of one host
# (lv2_hosted_bench): mda Ambience and mda Delay (mda-lv2), Ardour's a-reverb and a-delay
# (ardour-lv2-plugins) and swh's gverb (swh-lv2), each with its controls at their defaults.
#
#   bench/lv2_peers.sh [BUILD_DIR [OTHER_LV2_DIR]]      (default: build/)
#
# The peers' packages are downloaded and unpacked under BUILD_DIR/lv2-peers, never installed.
# OTHER_LV2_DIR, a directory with another build's livefx.lv2 (an older one, say), is measured in
# the same run when its plugin has another URI, as "other-reverb" and "other-delay". Prints
# Google Benchmark's medians of twenty repetitions; items are frames. Not a test.
set -euo pipefail

build=${1:-build}
other=${2:-}
bench="$build/bench/lv2_hosted_bench"
if [[ ! -x "$bench" ]]; then
  echo "lv2_peers.sh: $bench not found; build the lv2_hosted_bench target first" >&2
  exit 1
fi
peers="$(cd "$build" && pwd)/lv2-peers"
if [[ ! -d "$peers/usr/lib/lv2/a-reverb.lv2" ]]; then
  mkdir -p "$peers/debs"
  (cd "$peers/debs" && apt-get download mda-lv2 swh-lv2 ardour-lv2-plugins)
  for deb in "$peers"/debs/*.deb; do dpkg-deb -x "$deb" "$peers"; done
fi

uri=$(sed -n 's/^<\(.*\)>$/\1/p' "$build/lv2/livefx.lv2/manifest.ttl" | head -n1)
subjects=("livefx-reverb=$uri,mode=0" "livefx-delay=$uri,mode=1")
path="$(cd "$build/lv2" && pwd)"
if [[ -n "$other" ]]; then
  other_uri=$(sed -n 's/^<\(.*\)>$/\1/p' "$other/livefx.lv2/manifest.ttl" | head -n1)
  if [[ "$other_uri" != "$uri" ]]; then
    subjects+=("other-reverb=$other_uri,mode=0" "other-delay=$other_uri,mode=1")
    path="$path:$(cd "$other" && pwd)"
  else
    echo "lv2_peers.sh: $other has the same URI; left out" >&2
  fi
fi
subjects+=(
  "mda-ambience=http://drobilla.net/plugins/mda/Ambience"
  "mda-delay=http://drobilla.net/plugins/mda/Delay"
  "a-reverb=urn:ardour:a-reverb"
  "a-delay=urn:ardour:a-delay"
  "swh-gverb=http://plugin.org.uk/swh-plugins/gverb"
)
# The repetitions of all the plugins run in a random order, so that a slow spell of a shared
# machine falls on each of them alike instead of on whichever runs then.
LV2_PATH="$path:$peers/usr/lib/lv2" "$bench" --benchmark_repetitions=20 \
  --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "${subjects[@]}" | grep -E '^Benchmark|median'
