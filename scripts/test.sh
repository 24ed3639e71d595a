#!/usr/bin/env bash
# Installs what is missing, builds both flavours and runs every test:
#   1. the normal build with every test (unit, integration, gui);
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build of the logic
#      tests, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${KVX_JOBS:-$(nproc)}
fuzz_seconds=${KVX_FUZZ_SECONDS:-20}

echo "== normal build"
scripts/build.sh
echo "== tests"
# The gui tests need a display; give them a virtual one when there is none.
runner=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then runner=(xvfb-run -a); fi
(cd build && "${runner[@]}" ctest -j "$jobs" --output-on-failure --timeout 600)

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKVX_LOGIC_ONLY=ON -DKVX_SANITIZE=ON -DKVX_FUZZ=ON -DKVX_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== sanitizer tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$jobs" -L unit --output-on-failure --timeout 600)

echo "== fuzzing, ${fuzz_seconds} s per target"
shopt -s nullglob
for f in build-asan/bin/fuzz_*; do
  name=$(basename "$f")
  corpus=build-asan/fuzz-corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  echo "-- $name"
  "$f" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" 2>&1 | tail -3
done
echo "== all tests passed"
