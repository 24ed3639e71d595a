#!/usr/bin/env bash
# Builds the programs and starts the engine in a demo working directory
# (demo/) on its default settings; headless when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
mkdir -p demo
args=(--dir demo)
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then args+=(--headless --monitor); fi
exec build/bin/kvxpe "${args[@]}"
