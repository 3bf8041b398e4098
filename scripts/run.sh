#!/usr/bin/env bash
# Installs what livefx needs, builds it and starts it on the default sound devices.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/app/livefx
