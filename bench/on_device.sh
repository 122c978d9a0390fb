#!/usr/bin/env bash
# The device part of bench/programs.sh: the static build beside the static C floor in one boot
# of the emulated Arm device (tests/device/).
#
# Requests per second through the device's lighttpd: the device serves the static package on
# one port, and on the other the dynamic package with the floor in place of its fillmeter (the
# shipped configuration serves only the ten programs' names), both measured with fillmeter's
# request. A warm-up round first, recorded as round 0 and left out of the median (floor first,
# as the first round of this script's old form was), then ROUNDS rounds, the order of the two
# alternating between rounds.
#
# Then where a request's time goes, without the web server: bench/request_cost.c runs each
# static program (and the floor, with fillmeter's request) REQUESTS times in the guest,
# with the request a page makes (a query; the setters post their change from
# bench/changes.txt, ins a query as its change waits a second by design; aerkind an upload of
# 20 names), and gives per request the faults, context switches, system calls, the bytes of
# the executable a start touched and the peak RSS.
#
# Appends to RESULTS "device_rps fillmeter static ROUND VALUE FLOOR_VALUE FIRST" lines (FIRST:
# which was measured first), "device_cost PROGRAM static NAME=VALUE..." lines and one
# "device_cpu TEXT" line naming the emulated processor and the machine it runs on; prints the
# device's tables (bench/table.py --device).
#
# What the warm-up is worth (qemu-system-arm 7.2 on a 2-core Xeon, shared, 8 rounds of 5 s):
# the boot's first round, the floor first as before, gave the static build 82 req/s against
# the floor's 94, 0.87x; the 8 rounds after it a median of 0.97x (0.85-1.05x), the static
# build 98 and the floor 105. A second boot's first round gave 0.96x. So the cold first round
# (the emulator's translation cache and lighttpd's first requests fall on whichever is measured
# first) is worth about 0.1 of the ratio; the rest of the old 0.73x was what short rounds on a
# loaded machine give (single 5 s rounds here range 0.85-1.05x); what stays is a few percent,
# inside the rounds' spread.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

usage() {
  cat >&2 <<'EOF'
bench/on_device.sh [--dir DIR] [--rounds N] [--seconds S] [--requests N] FLOOR_ARM_STATIC RESULTS
    DIR       the device's image and its caches (default build-device/; tests/device/image.sh)
    N, S      rounds after the warm-up (default 8), seconds of each build in a round (default 5)
    REQUESTS  runs of each program for its cost (default 100)
EOF
  exit 2
}

dir=$root/build-device
rounds=8
seconds=5
requests=100

parse_args() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --dir) dir=${2:?}; shift 2 ;;
      --rounds) rounds=${2:?}; shift 2 ;;
      --seconds) seconds=${2:?}; shift 2 ;;
      --requests) requests=${2:?}; shift 2 ;;
      -*) usage ;;
      *) break ;;
    esac
  done
  [ $# -eq 2 ] || usage
  floor=$1 results=$2
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
}

# The image, and the floor and the probe as a second archive after it: the kernel unpacks both.
assemble() {
  "$root/tests/device/image.sh" "$dir" >/dev/null 2>&1 ||
    { echo "on_device.sh: tests/device/image.sh $dir failed" >&2; exit 1; }
  work=$dir/bench
  rm -rf "$work"
  mkdir -p "$work/overlay/bench" "$work/share"
  cp "$floor" "$work/overlay/bench/floor"
  arm-linux-gnueabihf-gcc -std=gnu99 -O2 -Wall -Wextra -Werror -static \
    -o "$work/overlay/bench/request_cost" "$here/request_cost.c"
  (cd "$work/overlay" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/overlay.cpio.gz"
  cat "$dir/initrd" "$work/overlay.cpio.gz" >"$work/initrd"
  cp "$dir/vmlinuz" "$work/vmlinuz"
}

boot() {
  # shellcheck source=../tests/device/boot.sh
  . "$root/tests/device/boot.sh"
  trap device_stop EXIT
  port=$(free_port_pair)
  device_boot "$work" "$work/console.log" "$port" --share "$work/share" -- device.bench HTTP_LOGIN=off
  device_wait "$work/console.log" "device: ready" 90 ||
    { echo "on_device.sh: the device did not come up; see $work/console.log" >&2; exit 1; }
}

# --- requests per second through lighttpd: port for the static build, port + 1 for the floor
rps() {
  wrk -t1 -c2 -d"${seconds}s" "http://127.0.0.1:$1/cgi-bin/fillmeter?{}" >"$work/wrk" 2>&1
  if grep -qE 'Non-2xx|Socket errors' "$work/wrk"; then
    echo error
  else
    sed -n 's/^Requests\/sec: *//p' "$work/wrk"
  fi
}

# ROUND FIRST (static or floor)
measure_round() {
  local round=$1 first=$2 ours floor_rps
  if [ "$first" = static ]; then
    ours=$(rps "$port")
    floor_rps=$(rps $((port + 1)))
  else
    floor_rps=$(rps $((port + 1)))
    ours=$(rps "$port")
  fi
  echo "device_rps fillmeter static $round $ours $floor_rps $first" >>"$results"
}

measure_rates() {
  echo "  device warm-up round" >&2
  measure_round 0 floor
  for round in $(seq "$rounds"); do
    echo "  device round $round of $rounds" >&2
    if [ $((round % 2)) -eq 1 ]; then measure_round "$round" static; else measure_round "$round" floor; fi
  done
}

# --- the cost of one request, in the guest (init.sh runs /host/cmd and writes /host/cmd.out)
write_bodies() {
  local bodies=$work/share/bodies boundary=bench-boundary
  mkdir -p "$bodies"
  grep -v '^#' "$here/changes.txt" | while read -r program change; do
    printf '%s' "$change" >"$bodies/$program"
  done
  # credset's change from changes.txt is refused by the rules here (too short a password): it
  # sets a good one once, then sets the same again.
  printf '%s' '{"name":"surveyor","newPass":"bench-pass-1","oldPass":""}' >"$bodies/credset-first"
  printf '%s' '{"name":"surveyor","newPass":"bench-pass-1","oldPass":"bench-pass-1"}' >"$bodies/credset"
  # The list aerlist reads (/usrdata is the host's share here, as in tests/device/).
  mkdir -p "$work/share/list"
  for i in $(seq -w 1 20); do echo "PATCH-L1L2-$i"; done >"$work/share/list/aerkind.txt"
  {
    printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="antennas.txt"\r\n' "$boundary"
    printf 'Content-Type: text/plain\r\n\r\n'
    for i in $(seq -w 1 20); do echo "PATCH-L1L2-$i"; done
    printf '\r\n--%s--\r\n' "$boundary"
  } >"$bodies/aerkind"
  upload_type="multipart/form-data; boundary=$boundary"
}

# The guest's script: cost NAME PATH [BODY [TYPE]]; a query without a body.
write_cost_script() {
  local programs
  mapfile -t programs < <("$root/scripts/list-programs.sh")
  {
    echo "requests=$requests"
    cat <<'EOF'
cp -r /host/bodies /tmp/bodies
mkdir -p /host/answers /tmp/sessions
cost() {
  name=$1 path=$2 body=${3:-} type=${4:-application/json}
  if [ -n "$body" ]; then
    set -- REQUEST_METHOD=POST "CONTENT_TYPE=$type" "CONTENT_LENGTH=$(wc -c <"/tmp/bodies/$body")"
    input=/tmp/bodies/$body
  else
    set -- REQUEST_METHOD=GET "QUERY_STRING={}"
    input=/dev/null
  fi
  echo "device_cost $name static $(env -i REMOTE_ADDR=10.0.2.2 LOGIN_SESSION_DIR=/tmp/sessions "$@" /bench/request_cost -i "$input" \
    -o "/host/answers/$name" "$requests" "$path" 2>&1)"
}
EOF
    echo "cost floor /bench/floor"
    for program in "${programs[@]}"; do
      case $program in
        ins | login | fillmeter | aersignal | aerlist) echo "cost $program /www/cgi-bin/$program" ;;
        aerkind) echo "cost aerkind /www/cgi-bin/aerkind aerkind '$upload_type'" ;;
        credset)
          echo "all=\$requests requests=1; cost credset-first /www/cgi-bin/credset credset-first >/dev/null; requests=\$all"
          echo "cost credset /www/cgi-bin/credset credset" ;;
        *) echo "cost $program /www/cgi-bin/$program $program" ;;
      esac
    done
  } >"$work/share/cmd.tmp"
}

measure_costs() {
  echo "  device: the cost of each program's request ($requests each)" >&2
  write_bodies
  write_cost_script
  mv "$work/share/cmd.tmp" "$work/share/cmd"
  for _ in $(seq 1800); do
    [ -e "$work/share/cmd.out" ] && break
    sleep 1
  done
  [ -e "$work/share/cmd.out" ] || { echo "on_device.sh: the guest gave no costs" >&2; exit 1; }
  grep '^device_cost ' "$work/share/cmd.out" >>"$results"
}

main() {
  parse_args "$@"
  assemble
  boot
  measure_rates
  measure_costs
  device_stop
  echo "device_cpu qemu-system-arm -M virt cortex-a15, one core, on $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n1)" >>"$results"
  python3 "$here/table.py" --device "$results"
}

main "$@"
