#!/usr/bin/env bash
# Configures and builds the normal flavour into build/ (binaries in build/bin):
# everything, or only the targets named (scripts/build.sh kvxpe kvxdde).
set -euo pipefail
case ${1:-} in
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "build.sh: unknown option $1 (it takes target names; see --help)" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
jobs=${KVX_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" ${1:+--target "$@"}
