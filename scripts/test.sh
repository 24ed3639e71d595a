#!/usr/bin/env bash
# Installs what is missing, builds both flavours and runs every test:
#   1. the normal build with every test (unit, integration, gui);
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build of the logic
#      tests, and a short run of every fuzz target.
# KVX_JOBS (default: the number of cores) is how many compile jobs and
# fuzz targets run at a time, KVX_TEST_JOBS (default: twice KVX_JOBS) how
# many tests, KVX_FUZZ_SECONDS (default: 20) how long each fuzz target runs.
set -euo pipefail
case ${1:-} in
  "") ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "test.sh: unknown argument $1 (it takes none; see --help)" >&2
    exit 2
    ;;
esac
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
# Most tests that start processes spend their time waiting for timers and
# for each other, not on a core: twice as many tests as cores run side by
# side (on two cores this halves the time of the test step).
test_jobs=${KVX_TEST_JOBS:-$((jobs * 2))}
(cd build && "${runner[@]}" ctest -j "$test_jobs" --output-on-failure --timeout 600)

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKVX_LOGIC_ONLY=ON -DKVX_SANITIZE=ON -DKVX_FUZZ=ON -DKVX_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== sanitizer tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j "$jobs" -L unit --output-on-failure --timeout 600)

echo "== fuzzing, ${fuzz_seconds} s per target, $jobs at a time"
# Each target is one process on one core: as many run side by side as
# there are cores. A target's last lines are shown when it ends (its last 100
# lines when it fails); any failure fails the run.
fuzz_one() {
  local f=$1 name corpus log
  name=$(basename "$f")
  corpus=build-asan/fuzz-corpus/$name
  log=build-asan/fuzz-logs/$name.log
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  if "$f" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    printf -- '-- %s\n%s\n' "$name" "$(tail -3 "$log")"
  else
    printf -- '-- %s FAILED\n%s\n' "$name" "$(tail -100 "$log")"
    return 1
  fi
}
export -f fuzz_one
export fuzz_seconds
mkdir -p build-asan/fuzz-logs
shopt -s nullglob
fuzzers=(build-asan/bin/fuzz_*)
if [ ${#fuzzers[@]} -gt 0 ]; then
  printf '%s\0' "${fuzzers[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' _
fi
echo "== all tests passed"
