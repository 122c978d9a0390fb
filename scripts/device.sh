#!/usr/bin/env bash
# Starts the emulated Arm device (its own kernel, lighttpd, this project's armhf package, the
# daemon stand-in with moving values) and serves its page on 127.0.0.1 until Ctrl-C. Its
# options are in usage() below.
#
# The image is assembled first (tests/device/image.sh: Debian's armhf packages, downloaded
# once into build-device/). The device's console goes to build-device/console.log.
set -euo pipefail

usage() {
  cat >&2 <<'EOF'
  scripts/device.sh [--port N] [--rtc DATE] [--disk] [--login]

Without --login the login is OFF (HTTP_LOGIN=off, plain HTTP), unlike the shipped device.
--port   the static package's web server on 127.0.0.1:N (default: $PORT, else 8080); the
         dynamic package's on N+1
--rtc    the device's clock at boot, e.g. 2039-06-01 (default: the host's)
--disk   keep /usrdata on a disk image (build-device/usrdata.img), kept between runs
--login  as shipped: HTTPS on N with the key and certificate the device makes at its first
         start (in build-device/share/tls/), plain HTTP on N+1 only redirecting, first use
         until a login is set

EOF
  exit 2
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=${PORT:-8080}
rtc=utc
disk=
login=

parse_args() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --port) port=${2:?}; shift 2 ;;
      --rtc) rtc=${2:?}; shift 2 ;;
      --disk) disk=1; shift ;;
      --login) login=1; shift ;;
      *) usage ;;
    esac
  done
}

# The image, the share and, with --disk, the disk.
assemble() {
  "$root/scripts/install-deps.sh" device
  dir=$root/build-device
  "$root/tests/device/image.sh" "$dir"
  # shellcheck source=../tests/device/boot.sh
  . "$root/tests/device/boot.sh"

  args=(--rtc "$rtc" --share "$dir/share")
  mkdir -p "$dir/share"
  if [ -n "$disk" ]; then
    [ -e "$dir/usrdata.img" ] || mkfs.ext4 -q "$dir/usrdata.img" 16M
    args+=(--disk "$dir/usrdata.img")
  fi
}

# Boots the device, stopped when this script ends.
boot() {
  trap device_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ -n "$login" ]; then
    device_boot "$dir" "$dir/console.log" "$port" "${args[@]}" --same-ports -- device.demo \
      HTTP_PORT="$port" HTTP_REDIRECT_PORT=$((port + 1))
  else
    device_boot "$dir" "$dir/console.log" "$port" "${args[@]}" -- device.demo HTTP_LOGIN=off
  fi
  device_wait "$dir/console.log" "device: ready" 90 ||
    { echo "device.sh: the device did not come up; see $dir/console.log" >&2; exit 1; }
}

# Where the page is served and the device's clock.
print_where() {
  clock=$(tr -d '\r' <"$dir/console.log" | sed -n 's/^device: clock //p')
  if [ -n "$login" ]; then
    echo "The emulated device serves its page at https://127.0.0.1:$port/ (self-signed certificate,"
    echo "made by the device; plain http://127.0.0.1:$((port + 1))/ only redirects); clock: $clock."
    echo "With no login set yet the page asks for one (first use)."
  else
    echo "The emulated device serves its page at http://127.0.0.1:$port/ (the dynamic package at"
    echo "http://127.0.0.1:$((port + 1))/); clock: $clock."
    echo "WARNING: the login is off here (HTTP_LOGIN=off), unlike the shipped device: --login."
  fi
  echo "Ctrl-C stops it; its console: $dir/console.log, its logs: $dir/share/"
}

main() {
  parse_args "$@"
  assemble
  boot
  print_where
  wait "$device_pid"
}

main "$@"
