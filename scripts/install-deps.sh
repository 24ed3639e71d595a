#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those
# that are missing. Run as root or through sudo; fetches nothing else.
set -euo pipefail
packages=(
  build-essential g++ clang cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
  # A readable monospace font for the terminal's panes and its pictures.
  fonts-dejavu-core
  # Another modem's decoder (atest) for the sound card's transmit interop
  # test; the test is skipped where it is missing.
  direwolf
  # ip, for the network namespaces of the IP-over-AX.25 tests.
  iproute2
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The fuzzers and the sanitizer build need clang's runtime.
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  missing+=(libclang-rt-dev)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
