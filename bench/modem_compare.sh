#!/bin/bash
# Our receivers against a measuring peer, side by side on the same
# recordings: frames decoded by the default receiver (MULTI), by CLASSIC,
# and by Debian's direwolf package's atest with each of its 1200 baud
# profiles that take 9600 samples a second, and the CPU time each spends on
# the same files. Frames are matched against what was sent; a decoded frame
# that was not sent is a false frame. Then half an hour of pure noise, where
# every frame is a false one.
#
# Usage: bench/modem_compare.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  a build of this tree (default: build), with kvxmodem and
#              modem_testsets built
#   WORK_DIR   where the recordings go (default: BUILD_DIR/modem_sets)
set -euo pipefail

case ${1:-} in
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "modem_compare.sh: unknown option $1 (see --help)" >&2
    exit 2
    ;;
esac
if [ $# -gt 2 ]; then
  echo "modem_compare.sh: at most BUILD_DIR and WORK_DIR (see --help)" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
work=${2:-$build/modem_sets}
kvxmodem=$build/bin/kvxmodem
testsets=$build/bin/modem_testsets
profiles=(E+ D D+ E F F+)  # E+ is atest's default at 1200 baud

for b in "$kvxmodem" "$testsets"; do
  [ -x "$b" ] || { echo "modem_compare.sh: $b is not built (see --help)" >&2; exit 1; }
done
# The measuring peer is installed here, for this benchmark only.
if ! command -v atest >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y direwolf >/dev/null
  else
    sudo apt-get install -y direwolf >/dev/null
  fi
fi
mkdir -p "$work"
[ -f "$work/sets.txt" ] || "$testsets" "$work"

# decoder NAME FILE: the frames decoded, one FROM>TO:TEXT line each, on
# stdout; the CPU seconds (user + system) in $work/cpu.
decoder() {
  local name=$1 file=$2
  if [[ $name == MULTI || $name == CLASSIC ]]; then
    /usr/bin/time -f "%U %S" -o "$work/cpu" "$kvxmodem" decode --demodulator "$name" "$file" \
      2>/dev/null | awk '
        /^ *[0-9]+:Fm / { from = $2; to = $4; getline text; print from ">" to ":" text }'
  else
    /usr/bin/time -f "%U %S" -o "$work/cpu" atest -P "$name" "$file" 2>/dev/null |
      sed 's/\x1b\[[0-9;]*m//g' | awk '/^\[[^]]*\] / { sub(/^\[[^]]*\] /, ""); print }'
  fi
}

cpu() { awk '{ printf "%.3f", $1 + $2 }' "$work/cpu"; }

decoders=(MULTI CLASSIC "${profiles[@]}")
declare -A total cputotal falses
printf "%-24s" "set"
for d in "${decoders[@]}"; do printf "%9s" "$d"; done
printf "%9s\n" "best_at"
while read -r set; do
  printf "%-24s" "$set"
  best=0
  for d in "${decoders[@]}"; do
    decoder "$d" "$work/$set.wav" | sort -u >"$work/got"
    good=$(sort -u "$work/$set.txt" | comm -12 - "$work/got" | wc -l)
    bad=$(sort -u "$work/$set.txt" | comm -13 - "$work/got" | wc -l)
    total[$d]=$((${total[$d]:-0} + good))
    falses[$d]=$((${falses[$d]:-0} + bad))
    cputotal[$d]=$(awk -v a="${cputotal[$d]:-0}" -v b="$(cpu)" 'BEGIN { printf "%.3f", a + b }')
    [[ $d == MULTI || $d == CLASSIC ]] || { [ "$good" -gt "$best" ] && best=$good; }
    printf "%9s" "$good$([ "$bad" -gt 0 ] && echo "!$bad")"
  done
  printf "%9s\n" "$best"
  besttotal=$((${besttotal:-0} + best))
done <"$work/sets.txt"

printf "%-24s" "sum"
for d in "${decoders[@]}"; do printf "%9s" "${total[$d]}"; done
printf "%9s\n" "$besttotal"
printf "%-24s" "false frames"
for d in "${decoders[@]}"; do printf "%9s" "${falses[$d]}"; done
printf "\n%-24s" "cpu seconds"
for d in "${decoders[@]}"; do printf "%9s" "${cputotal[$d]}"; done
printf "\n%-24s" "noise: false frames"
for d in "${decoders[@]}"; do
  n=$(decoder "$d" "$work/noise.wav" | wc -l)
  printf "%9s" "$n"
done
printf "\n%-24s" "noise: cpu seconds"
for d in "${decoders[@]}"; do
  decoder "$d" "$work/noise.wav" >/dev/null
  printf "%9s" "$(cpu)"
done
echo
echo "(a count with !N decoded N frames that were not sent; best_at is the best"
echo " atest profile on that set; the noise file is 30 minutes long)"
