# shellcheck shell=bash
# Boots the emulated device (sourced by run.sh, powercut.sh and scripts/device.sh).
#
#   device_boot DIR CONSOLE_LOG PORT [--rtc DATE] [--share DIR] [--disk IMAGE] [--same-ports]
#               [--second PORT2] [-- KERNEL ARGS...]
#
# Starts qemu-system-arm in the background on DIR's vmlinuz and initrd (tests/device/image.sh)
# and sets device_pid. The guest's ports 80 and 81 (the static and the dynamic package's web
# servers, login off) are forwarded to 127.0.0.1:PORT and PORT+1; with --same-ports the guest's
# PORT and PORT+1 instead (the login as shipped: HTTPS and the plain port that redirects to it
# by its number). --second forwards 127.0.0.1:PORT2 and PORT2+1 to the same two guest ports
# through a second network, so the guest sees those requests come from another address
# (10.0.3.2; the first network's come from 10.0.2.2). Nothing else reaches the guest or leaves
# it (restrict=on). The clock starts at DATE (default: the host's); the disk is written through
# to its image file.
device_boot() {
  local dir=$1 console=$2 port=$3 rtc=utc share='' disk='' append='' guest=80 second=''
  shift 3
  while [ $# -gt 0 ]; do
    case "$1" in
      --rtc) rtc=$2; shift 2 ;;
      --share) share=$2; shift 2 ;;
      --disk) disk=$2; shift 2 ;;
      --same-ports) guest=$port; shift ;;
      --second) second=$2; shift 2 ;;
      --) shift; append="$*"; break ;;
      *) echo "device_boot: unknown option $1" >&2; return 2 ;;
    esac
  done
  local args=(-M virt -cpu cortex-a15 -smp 1 -m 256 -nographic -no-reboot -monitor none
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd"
    -append "console=ttyAMA0 panic=-1 quiet $append"
    -rtc "base=$rtc,clock=host"
    -netdev "user,id=n0,restrict=on,hostfwd=tcp:127.0.0.1:$port-:$guest,hostfwd=tcp:127.0.0.1:$((port + 1))-:$((guest + 1))"
    -device 'virtio-net-device,netdev=n0')
  [ -z "$second" ] || args+=(
    -netdev "user,id=n1,restrict=on,net=10.0.3.0/24,hostfwd=tcp:127.0.0.1:$second-10.0.3.15:$guest,hostfwd=tcp:127.0.0.1:$((second + 1))-10.0.3.15:$((guest + 1))"
    -device 'virtio-net-device,netdev=n1,mac=52:54:00:12:35:02')
  [ -z "$share" ] || args+=(-fsdev "local,id=h0,path=$share,security_model=none"
                            -device 'virtio-9p-device,fsdev=h0,mount_tag=host')
  [ -z "$disk" ] || args+=(-drive "if=none,id=d0,file=$disk,format=raw,cache=writethrough"
                           -device 'virtio-blk-device,drive=d0')
  qemu-system-arm "${args[@]}" </dev/null >"$console" 2>&1 &
  device_pid=$!
}

# Waits until the console (CR LF line ends) shows a line (grep -x pattern) or the device is gone; SECONDS at most.
device_wait() {
  local console=$1 line=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    tr -d '\r' <"$console" 2>/dev/null | grep -qx "$line" && return 0
    kill -0 "$device_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Pulls the plug: the emulator ends at once, nothing in the guest gets to run.
device_stop() {
  [ -n "${device_pid:-}" ] || return 0
  kill -KILL "$device_pid" 2>/dev/null || true
  wait "$device_pid" 2>/dev/null || true
  device_pid=
}

free_port_pair() {
  python3 -c '
import socket
while True:
    a = socket.socket(); a.bind(("127.0.0.1", 0)); port = a.getsockname()[1]
    b = socket.socket()
    try:
        b.bind(("127.0.0.1", port + 1)); print(port); break
    except OSError:
        pass'
}
