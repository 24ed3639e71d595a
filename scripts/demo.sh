#!/usr/bin/env bash
# Builds the programs and starts the demo station: kvxsim with a simulated
# 1200 bit/s channel, one virtual TNC and the station QQ9SIM on it (it takes
# connections, sends a welcome line, echoes every line and beacons every
# ten minutes), kvxpe in demo/ with its port 1 on that TNC and its TCP
# interface on port 8000 of 127.0.0.1, and the terminal kvxterm on that
# engine in demo/terminal as QQ1DEM. Without a display the engine runs headless with
# the monitor on standard output, and the terminal is not started.
# Before the monitor output (or the terminal) begins it prints the commands
# to try next. Everything stops when the terminal (or, headless, the
# engine) ends; run it again at will. Only the programs it runs are built,
# and only the packages their build needs are installed.
set -euo pipefail
case ${1:-} in
  "") ;;
  -h | --help)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "demo.sh: unknown argument $1 (it takes none; see --help)" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
# Only the programs the demo runs; tests and benchmarks are for
# scripts/test.sh.
scripts/build.sh kvxsim kvxpe kvxdde kvxterm
mkdir -p demo

# Sets [section] key=value in an INI file, keeping every other line (and
# what the engine or the operator wrote there).
set_ini() {
  local file=$1 section=$2 key=$3 value=$4 tmp
  touch "$file"
  tmp=$(mktemp "$file.XXXXXX")
  awk -v sec="$section" -v key="$key" -v val="$value" '
    BEGIN { want = toupper("[" sec "]"); done = 0 }
    function flush() { if (insec && !done) { print key "=" val; done = 1 } }
    /^[ \t]*\[/ {
      flush()
      h = $0; gsub(/^[ \t]+|[ \t\r]+$/, "", h)
      insec = (toupper(h) == want)
      print; next
    }
    insec && !done {
      k = $0; sub(/=.*/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (index($0, "=") && toupper(k) == toupper(key)) { print key "=" val; done = 1; next }
    }
    { print }
    END { flush(); if (!done) print "[" sec "]\n" key "=" val }
  ' "$file" >"$tmp"
  cat "$tmp" >"$file"  # in place, so the file keeps its owner and mode
  rm -f "$tmp"
}

paths=demo/kvxsim.paths
rm -f "$paths"
build/bin/kvxsim --ptys 1 --paths "$paths" --station QQ9SIM --beacon 600 >demo/kvxsim.log 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$paths" ] && break
  kill -0 "$sim" 2>/dev/null || { cat demo/kvxsim.log >&2; exit 1; }
  sleep 0.1
done
[ -s "$paths" ] || { echo "demo: kvxsim did not start" >&2; exit 1; }
tnc=$(head -n 1 "$paths")

set_ini demo/KVXPE.INI MAIN PORTS 1
set_ini demo/KVXPE.INI COMPORTS COM1 "$tnc"
set_ini demo/KVXPE.INI TCPIPINTERCONNECT ENABLE 1
# Only programs of this computer: whoever reaches the TCP interface can
# transmit under any callsign.
set_ini demo/KVXPE.INI TCPIPINTERCONNECT BIND 127.0.0.1
set_ini demo/port0.ini TNC TYPE KISS
set_ini demo/port0.ini COMMUNICATION PORT COM1

# What to try, in another terminal of this user, while the demo runs.
try_next() {
  local bin=$PWD/build/bin
  cat <<EOT
demo: try these in another terminal while the demo runs:
  # the engine's radio ports, and every frame on the channel
  $bin/kvxdde ports
  $bin/kvxdde monitor
  # a chat with QQ9SIM, line by line (~. on a line of its own ends it)
  $bin/kvxdde connect --call QQ1AB QQ9SIM
  # as a script: the lines come back, then kvxdde disconnects and exits with 0
  printf 'hello\nsecond line\n' | $bin/kvxdde connect --call QQ1AB QQ9SIM
  # a TCP client of the engine: its port list, then every monitor line
  bash -c 'exec 3<>/dev/tcp/127.0.0.1/8000; printf "\\0G" >&3; head -c 24 /dev/zero >&3; timeout 15 cat <&3 | tr -c "[:print:]" "\\n" | grep ...'
EOT
}

echo "demo: kvxsim TNC on $tnc (log in demo/kvxsim.log); connect to QQ9SIM on Port1"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display, so the terminal kvxterm is not started; the engine runs headless"
  try_next
  echo "demo: the engine's monitor follows (Ctrl+C ends the demo)"
  build/bin/kvxpe --dir demo --headless --monitor
  exit
fi

# The terminal's settings: its callsign, the station to offer in the
# connect dialog, every kind of monitor line, and a welcome text for the
# stations that connect to it.
mkdir -p demo/terminal
set_ini demo/terminal/KVXTERM.INI PACKET MYCALL QQ1DEM
set_ini demo/terminal/KVXTERM.INI PACKET CONNECT QQ9SIM
set_ini demo/terminal/KVXTERM.INI PACKET MONITOR 46
[ -e demo/terminal/WL.TXT ] ||
  printf 'Welcome to QQ1DEM, the demo terminal.\r\n' >demo/terminal/WL.TXT

build/bin/kvxpe --dir demo &
engine=$!
trap 'kill "$engine" "$sim" 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 150); do
  build/bin/kvxdde ports >/dev/null 2>&1 && break
  kill -0 "$engine" 2>/dev/null || { echo "demo: kvxpe did not start" >&2; exit 1; }
  sleep 0.1
done
try_next
echo "demo: kvxterm as QQ1DEM; Connect (Ctrl+C) to QQ9SIM, type a line, Disconnect (Ctrl+D)"
build/bin/kvxterm --dir demo/terminal
