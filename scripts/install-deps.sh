#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those
# that are missing. Run as root or through sudo; fetches nothing else.
# With --build only what the normal build needs (scripts/demo.sh): no
# second compiler, virtual display or measuring peers of the tests.
set -euo pipefail
build_only=0
case ${1:-} in
  "") ;;
  --build) build_only=1 ;;
  -h | --help)
    sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "install-deps.sh: unknown argument $1 (--build or nothing)" >&2
    exit 2
    ;;
esac
packages=(
  build-essential g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libasound2-dev
  # The build configures its tests and benchmarks too.
  libgtest-dev libgmock-dev libbenchmark-dev
  # A readable monospace font for the terminal's panes and its pictures.
  fonts-dejavu-core
)
if [ "$build_only" = 0 ]; then
  packages+=(
    clang
    xvfb xauth
    # Another modem's decoder (atest) for the sound card's transmit interop
    # test; the test is skipped where it is missing.
    direwolf
    # ip, for the network namespaces of the IP-over-AX.25 tests.
    iproute2
    # setpriv, for the start-up test that runs the engine as another user.
    util-linux
    # llvm-symbolizer: without it a sanitizer or fuzzer failure shows bare
    # addresses instead of the functions and lines.
    llvm
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The fuzzers and the sanitizer build need clang's runtime.
if [ "$build_only" = 0 ] &&
  ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  missing+=(libclang-rt-dev)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
