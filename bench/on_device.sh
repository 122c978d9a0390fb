#!/usr/bin/env bash
# The device part of bench/programs.sh: requests per second through the emulated Arm device's
# lighttpd (tests/device/), the static build beside the static C floor in the same boot. The
# device serves the static package on one port, and on the other the dynamic package with the
# floor in place of its fillmeter (the shipped configuration serves only the ten programs'
# names), so both are measured with fillmeter's request, turn by turn in each round.
# Its arguments are in usage() below.
#
# Appends "device_rps fillmeter static ROUND VALUE FLOOR_VALUE" lines to RESULTS, and one
# "device_cpu TEXT" line naming the emulated processor and the machine it runs on.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
usage() {
  echo 'bench/on_device.sh FLOOR_ARM_STATIC RESULTS ROUNDS SECONDS' >&2
  exit 2
}
[ $# -eq 4 ] || usage
floor=$1 results=$2 rounds=$3 seconds=$4
dir=$root/build-device
"$root/tests/device/image.sh" "$dir" >/dev/null 2>&1 ||
  { echo "on_device.sh: tests/device/image.sh failed" >&2; exit 1; }
# shellcheck source=../tests/device/boot.sh
. "$root/tests/device/boot.sh"

# The floor goes in as a second archive after the image's: the kernel unpacks both.
work=$dir/bench
rm -rf "$work"
mkdir -p "$work/overlay/bench" "$work/share"
cp "$floor" "$work/overlay/bench/floor"
(cd "$work/overlay" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/overlay.cpio.gz"
cat "$dir/initrd" "$work/overlay.cpio.gz" >"$work/initrd"
cp "$dir/vmlinuz" "$work/vmlinuz"

trap device_stop EXIT
port=$(free_port_pair)
device_boot "$work" "$work/console.log" "$port" --share "$work/share" -- device.bench HTTP_LOGIN=off
device_wait "$work/console.log" "device: ready" 90 ||
  { echo "on_device.sh: the device did not come up; see $work/console.log" >&2; exit 1; }

rps() {
  wrk -t1 -c2 -d"${seconds}s" "http://127.0.0.1:$1/cgi-bin/fillmeter?{}" >"$work/wrk" 2>&1
  if grep -qE 'Non-2xx|Socket errors' "$work/wrk"; then
    echo error
  else
    sed -n 's/^Requests\/sec: *//p' "$work/wrk"
  fi
}
for round in $(seq "$rounds"); do
  echo "  device round $round of $rounds" >&2
  floor_rps=$(rps $((port + 1)))
  echo "device_rps fillmeter static $round $(rps "$port") $floor_rps" >>"$results"
done
echo "device_cpu qemu-system-arm -M virt cortex-a15, one core, on $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n1)" >>"$results"
