#!/usr/bin/env bash
# Power cuts during uploads: the emulated device keeps /usrdata on an ext4 disk image, written
# through to the image file, mounted as the device mounts it (no sync option). Each round boots
# the device, checks that the antenna list is one whole list that was uploaded (never torn,
# never empty), makes one upload, then uploads in a loop and ends the emulator at once at a
# random moment. After the last round one more upload, and no temporary file of an upload may
# be left in the list's directory.
#
#   tests/device/powercut.sh [DIR] [ROUNDS]     (defaults: build-device/, 20 rounds)
#
# Prints PASS or FAIL per round and ends with "N passed, N failed".
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=boot.sh
. "$here/boot.sh"

passed=0
failed=0
verdict() {
  if [ -z "$2" ]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $2"
    failed=$((failed + 1))
  fi
}

# What aerlist answers for a list.
answer() { printf '{ "data": [ %s ], "Res": "Success" }' "$(sed 's/.*/"&"/' "$1" | paste -sd, - | sed 's/,/, /g')"; }

# Three lists of different lengths and what aerlist answers for each; the disk holds the first.
prepare_disk() {
  for i in $(seq -w 1 12); do echo "FIRST-$i"; done >"$work/first.txt"
  for i in $(seq -w 1 400); do echo "LONG-LIST-NAME-$i"; done >"$work/long.txt"
  for i in $(seq -w 1 30); do echo "SHORT-$i"; done >"$work/short.txt"
  for list in first long short; do answer "$work/$list.txt" >"$work/$list.answer"; done

  cp "$work/first.txt" "$work/seed/aerkind.txt"
  mkfs.ext4 -q -F -d "$work/seed" "$work/usrdata.img" 16M >/dev/null ||
    { verdict "disk image" "mkfs.ext4 failed"; echo "$passed passed, $failed failed"; exit 1; }
}

upload() {
  curl -sS -g --max-time 20 -F "file=@$work/$1.txt;filename=antennas.txt" "$url/cgi-bin/aerkind"
}
which_list() {
  local body list
  body=$(curl -sS -g --max-time 20 "$url/cgi-bin/aerlist?{}")
  for list in first long short; do
    [ "$body" = "$(cat "$work/$list.answer")" ] && { echo "$list"; return; }
  done
  echo "neither: $(head -c 200 <<<"$body")"
}

# Boots, checks the list is whole, uploads, then cuts the power during uploads; ROUNDS times.
run_rounds() {
  port=$(free_port_pair)
  url=http://127.0.0.1:$port
  for round in $(seq 0 "$rounds"); do
    console=$work/console-$round.log
    device_boot "$dir" "$console" "$port" --share "$work/share" --disk "$work/usrdata.img" \
      -- HTTP_LOGIN=off
    if ! device_wait "$console" "device: ready" 60; then
      verdict "boot $round" "the device did not come up (see $console)"
      device_stop
      break
    fi
    found=$(which_list)
    case $found in
      first|long|short) verdict "round $round: the list is whole ($found)" "" ;;
      *) verdict "round $round: the list is whole" "$found" ;;
    esac
    if [ "$(upload short)" != '{ "Res": "Success" }' ]; then
      verdict "round $round: upload after the cut" "failed"
    fi
    [ "$round" -lt "$rounds" ] || break

    # Uploads back to back, and the power goes at a random moment among them.
    (while true; do upload long >/dev/null 2>&1; upload short >/dev/null 2>&1; done) &
    loop_pid=$!
    sleep "$(awk -v seed="$RANDOM" 'BEGIN { srand(seed); printf "%.2f", 0.2 + rand() * 1.5 }')"
    device_stop
    kill "$loop_pid" 2>/dev/null
    wait "$loop_pid" 2>/dev/null
    loop_pid=
  done
}

# The upload above ran after the last cut: no temporary of any earlier upload is left.
check_no_temporary() {
  echo 'sync; ls -a /usrdata' >"$work/share/cmd"
  for _ in $(seq 50); do [ -e "$work/share/cmd.out" ] && break; sleep 0.1; done
  names=$(grep -v '^\.\{1,2\}$' "$work/share/cmd.out" 2>/dev/null | grep -v '^lost+found$' | paste -sd' ' -)
  if [ "$names" = aerkind.txt ]; then
    verdict "no temporary left after the next upload" ""
  else
    verdict "no temporary left after the next upload" "/usrdata holds: '$names'"
  fi
  device_stop
}

# [DIR] [ROUNDS]
main() {
  dir=${1:-$root/build-device}
  rounds=${2:-20}
  work=$dir/powercut
  rm -rf "$work"
  mkdir -p "$work/seed" "$work/share"
  trap 'device_stop; [ -z "${loop_pid:-}" ] || kill "$loop_pid" 2>/dev/null' EXIT
  prepare_disk
  run_rounds
  check_no_temporary
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

main "$@"
