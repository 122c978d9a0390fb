#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a Debian 12 machine.
# Idempotent: packages already present are left alone, and apt is only asked when one is missing.
set -euo pipefail

native=(cmake ninja-build g++ pkg-config libjson-c-dev libgtest-dev valgrind python3
        libcrypt-dev util-linux curl lighttpd lighttpd-mod-openssl lighttpd-modules-lua openssl ccache)
cross=(g++-arm-linux-gnueabihf libjson-c-dev:armhf libgtest-dev:armhf libcrypt-dev:armhf qemu-user)
browser=(chromium firefox-esr nodejs npm)
bench=(wrk)
# The host tests' attacker's tools: h2load (nghttp2-client), hydra, slowhttptest, testssl.
attack=(nghttp2-client hydra slowhttptest testssl.sh)
# The emulated Arm device (tests/device/, scripts/device.sh); its armhf packages are downloaded
# by tests/device/image.sh with apt-get download.
device=(qemu-system-arm e2fsprogs cpio)
# Not needed by the test command: the fuzzers (libFuzzer's runtime comes apart from clang).
fuzz=(clang-14 libclang-rt-14-dev)
format=(clang-format-14 shellcheck)

want=("${native[@]}" "${cross[@]}")
case "${1:-all}" in
  build) ;;
  bench) want+=("${bench[@]}") ;;
  all) want+=("${browser[@]}" "${attack[@]}" "${bench[@]}" "${format[@]}" "${device[@]}") ;;
  device) want+=("${device[@]}") ;;
  fuzz) want+=("${fuzz[@]}") ;;
  format) want=("${format[@]}") ;;
  *) echo "usage: $0 [build|bench|device|all|fuzz|format]" >&2; exit 2 ;;
esac

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
  need_update=1
fi

missing=()
for pkg in "${want[@]}"; do
  # nodejs and npm may come from elsewhere on a developer machine; a working command is enough.
  case "$pkg" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif [ -n "${need_update:-}" ]; then
  apt-get update -qq
fi
