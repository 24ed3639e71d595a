#!/usr/bin/env bash
# Configures and builds the normal flavour into build/ (binaries in build/bin):
# everything, or only the targets named (scripts/build.sh kvxpe kvxdde).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KVX_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" ${1:+--target "$@"}
