#!/bin/busybox sh
# shellcheck shell=dash  # busybox's ash, held to the POSIX shell dash checks
# The emulated device's init: mounts, modules, network, then the daemon stand-in and lighttpd
# with the shipped configuration, for the static package on port 80 and the dynamic one on 81.
# Its settings come from the kernel command line:
#   device.checks    run the device checks (device_checks.c) on both packages once lighttpd is up
#   device.bench     the dynamic package's fillmeter is replaced by /bench/floor (the benchmark)
#   device.login-bench  as shipped, but the plain port serves the same package with the login
#                    off over HTTPS instead of redirecting (bench/login_cost.sh)
#   device.demo      the stand-in keeps progress, signal quality and IMU state moving (also
#                    once the host makes the file standin-demo in its share)
#   HTTP_NAMES=...   and the web server's other settings, as scripts/serve.sh passes them
#   TLS_CHECK_S=N    how often the certificate is checked (default: daily)
# As shipped (HTTP_LOGIN unset or on), only the static package is served: HTTPS on HTTP_PORT
# (default 443) and plain HTTP on HTTP_REDIRECT_PORT (default 80), which only redirects. The
# sessions live on a tmpfs of their own that only www-data reads (HTTP_SESSION_DIR), and
# `login --sweep` ends the expired ones every 30 s. The key and certificate (HTTP_TLS_KEY,
# HTTP_TLS_CERT) live in /etc/tls, a directory only root writes, unless the command line names
# other files; lighttpd's start makes them with the device's own openssl (tls-cert.sh), and a
# daily check remakes them when due and restarts lighttpd.
# With HTTP_LOGIN=off, the static package on port 80 and the dynamic one on 81, plain HTTP.
# A 9p share tagged "host" is mounted on /host: logs go there, and without a disk the antenna
# list too, and its tls/ holds the key and certificate. A disk (/dev/vda, ext4) holds /usrdata.
# Lines for the host start with "device:".

mount_filesystems() {
  /bin/busybox mkdir -p /bin /sbin /usr/bin /usr/sbin
  /bin/busybox --install -s
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin
  mount -t proc proc /proc
  # No access times on the root, as on a firmware's read-only root: past 2038 a program built with
  # 32-bit time cannot stat a file whose access time lies past 2038 (EOVERFLOW), and busybox's sh
  # then finds no program on PATH that has run once since.
  mount -o remount,noatime /
  mount -t sysfs sysfs /sys
  mount -t devtmpfs devtmpfs /dev
  mount -t tmpfs tmpfs /tmp
  mount -t tmpfs tmpfs /run
}

load_modules() {
  while read -r module; do
    insmod "/lib/modules/$module" 2>/dev/null
  done </lib/modules/order
}

# Whether the kernel command line holds the word $1.
has() { case " $cmdline " in *" $1 "*) return 0 ;; esac; return 1; }

mount_storage() {
  logs=/tmp
  if mount -t 9p -o trans=virtio,version=9p2000.L host /host 2>/dev/null; then
    logs=/host
  fi
  if [ -b /dev/vda ]; then
    mount -t ext4 /dev/vda /usrdata || echo "device: cannot mount /dev/vda"
  elif [ "$logs" = /host ]; then
    mkdir -p /host/list
    mount --bind /host/list /usrdata
  fi

  # The web server runs as www-data (the shipped configuration): the list's directory is its.
  chown www-data:www-data /usrdata
}

# The emulator's network, and a second one when the host gives one (boot.sh --second), told
# apart by its address (the emulator names the devices in reverse order): requests through it
# come from another address, 10.0.3.2.
bring_up_network() {
  net=eth0
  second_net=
  for dev in /sys/class/net/eth*; do
    case $(cat "$dev/address") in
      52:54:00:12:35:02) second_net=${dev##*/} ;;
      *) net=${dev##*/} ;;
    esac
  done
  ip link set lo up
  ip addr add 10.0.2.15/24 dev "$net"
  ip link set "$net" up
  ip route add default via 10.0.2.2
  if [ -n "$second_net" ]; then
    ip addr add 10.0.3.15/24 dev "$second_net"
    ip link set "$second_net" up
  fi
}

standin() {
  /sbin/receiver-standin "$@" >"$logs/standin.log" 2>&1 &
  standin_pid=$!
  for _ in $(seq 100); do
    grep -qx ready "$logs/standin.log" 2>/dev/null && break
    sleep 0.1
  done
}

# The login, on unless HTTP_LOGIN=off: its certificate's directory and the sessions' tmpfs.
prepare_login() {
  login=1
  [ "${HTTP_LOGIN:-on}" != off ] || login=
  if [ -n "$login" ]; then
    # The certificate's name. The key and certificate in a directory only root writes (tls-cert.sh
    # refuses any other), made with the image: past 2038, a directory written to since is one that
    # the 32-bit-time tools tls-cert.sh runs cannot stat. With the host's share, its tls/ over it
    # (so they outlive the boot).
    hostname receiver
    if [ "$logs" = /host ]; then
      [ -d /host/tls ] || mkdir -m 700 /host/tls
      mount --bind /host/tls /etc/tls
    fi
    export HTTP_TLS_CERT=${HTTP_TLS_CERT:-/etc/tls/cert.pem}
    export HTTP_TLS_KEY=${HTTP_TLS_KEY:-/etc/tls/key.pem}
    export HTTP_PORT=${HTTP_PORT:-443} HTTP_REDIRECT_PORT=${HTTP_REDIRECT_PORT:-80}
    [ -s "$HTTP_TLS_KEY" ] || echo "device: no TLS key yet: lighttpd's start makes one"
    # The sessions: a tmpfs of their own (a power cut ends them all), bounded, only www-data's.
    export HTTP_SESSION_DIR=/run/session
    export HTTP_SESSION_IDLE=${HTTP_SESSION_IDLE:-900} HTTP_SESSION_MAX=${HTTP_SESSION_MAX:-43200}
    mkdir -m 700 "$HTTP_SESSION_DIR"
    mount -t tmpfs -o size=2m,nr_inodes=1024,mode=0700,uid=33,gid=33,nosuid,nodev,noexec tmpfs \
      "$HTTP_SESSION_DIR"
  fi
}

# Programs by their full path: past 2038 busybox's sh (32-bit time_t) fails to find a program
# on PATH whose access time is past 2038 (EOVERFLOW from its stat).
serve() {
  prefix=$1 port=$2
  WWW_ROOT=$prefix/www HTTP_ADDR=0.0.0.0 HTTP_PORT=$port \
    /usr/sbin/lighttpd -D -f "$prefix/etc/lighttpd/lighttpd.conf" >>"$logs/lighttpd-$port.log" 2>&1 &
  served=$!
}
# Until HTTPS answers on a port (busybox's wget speaks no TLS, the device's openssl does), or
# the server is gone.
wait_tls() {
  for _ in $(seq 100); do
    openssl s_client -connect "127.0.0.1:$1" </dev/null >/dev/null 2>&1 && return 0
    kill -0 "$served" 2>/dev/null || { echo "device: lighttpd on port $1 did not start"; return 1; }
    sleep 0.1
  done
  return 1
}

# The benchmark (bench/on_device.sh) puts the C floor in place of the dynamic fillmeter.
place_bench_floor() {
  if has device.bench && [ -x /bench/floor ]; then
    cp /bench/floor /dyn/www/cgi-bin/fillmeter
  fi
}

# As shipped: HTTPS with the login, the sessions swept, the certificate checked daily.
serve_as_shipped() {
  # The benchmark's login-off server takes the plain port.
  bench_port=
  if has device.login-bench; then
    bench_port=$HTTP_REDIRECT_PORT
    unset HTTP_REDIRECT_PORT
  fi
  serve "" "$HTTP_PORT"
  lighttpd_pid=$served
  wait_tls "$HTTP_PORT"
  # The key's fingerprint from the certificate on standard input: past 2038 Debian's openssl
  # (32-bit time) cannot open a file by name whose times lie past 2038 (stat: EOVERFLOW).
  [ ! -s "$HTTP_TLS_KEY" ] || echo "device: TLS key $(openssl x509 -noout -fingerprint -sha256 <"$HTTP_TLS_CERT")"
  if [ -n "$bench_port" ]; then
    (export HTTP_LOGIN=off && serve "" "$bench_port" && wait_tls "$bench_port")
  fi
  # Ends the sessions whose time is up, between requests too (the login program also does on
  # each run), as the web server's user: our own code, with 64-bit time.
  su -s /bin/sh -c "while :; do LOGIN_SESSION_DIR=$HTTP_SESSION_DIR LOGIN_SESSION_IDLE_S=$HTTP_SESSION_IDLE \
    LOGIN_SESSION_MAX_S=$HTTP_SESSION_MAX /www/cgi-bin/login --sweep; /bin/sleep 30; done" www-data \
    >>"$logs/sweep.log" 2>&1 &
  # The certificate, daily: remade when due (expiring, not yet valid, names changed: status
  # 10), then lighttpd restarts. A graceful reload by signal cannot be had: lighttpd, once
  # www-data, can no longer read the key. So the old one finishes its requests while it stops
  # (SIGINT: it lets go of the ports at once) and a new one starts.
  (
    while :; do
      /bin/sleep "${TLS_CHECK_S:-86400}"
      status=0
      HTTP_ADDR=0.0.0.0 /bin/sh /etc/lighttpd/tls-cert.sh >>"$logs/tls-check.log" 2>&1 || status=$?
      if [ "$status" = 10 ]; then
        kill -INT "$lighttpd_pid"
        serve "" "$HTTP_PORT"
        lighttpd_pid=$served
        wait_tls "$HTTP_PORT" && echo "device: TLS restarted $(openssl x509 -noout -fingerprint -sha256 <"$HTTP_TLS_CERT")"
      fi
    done
  ) &
}

# With the login off: both packages, plain HTTP on 80 and 81.
serve_login_off() {
  serve "" 80
  serve /dyn 81
  for port in 80 81; do
    for _ in $(seq 100); do
      wget -q -O /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
      sleep 0.1
    done
  done
}

# Both packages at once: each case has namespaces of its own, and most of it is waiting.
run_device_checks() {
  if has device.checks; then
    checks=
    for prefix in "" /dyn; do
      name=static
      [ -n "$prefix" ] && name=dynamic
      /sbin/device_checks "$prefix/www/cgi-bin" "$prefix/sbin/storectl" /usrdata/aerkind.txt 2000 2>&1 |
        sed "s/^/device: $name: /" &
      checks="$checks $!"
    done
    # shellcheck disable=SC2086  # a list of process ids, split on purpose (sh has no arrays)
    wait $checks
    echo "device: checks done"
  fi
}

# The host asks for the lively stand-in (for the page) by making /host/standin-demo, and runs a
# command here by writing it to /host/cmd (its output: /host/cmd.out).
serve_host_requests() {
  demo=
  while true; do
    if [ -e /host/cmd ]; then
      sh /host/cmd >/host/cmd.out.tmp 2>&1
      mv /host/cmd.out.tmp /host/cmd.out
      rm -f /host/cmd
    fi
    if [ -z "$demo" ] && [ -e /host/standin-demo ]; then
      kill "$standin_pid"
      wait "$standin_pid"
      standin --demo
      demo=1
      echo "device: stand-in moving"
    fi
    sleep 0.2
  done
}

main() {
  mount_filesystems
  clock=$(/sbin/rtc_clock)
  load_modules
  cmdline=$(cat /proc/cmdline)
  mount_storage
  bring_up_network
  # busybox's date has a 32-bit time_t: past 2038 it shows 1970.
  echo "device: clock $clock"
  prepare_login
  if has device.demo; then standin --demo; else standin; fi
  place_bench_floor
  if [ -n "$login" ]; then serve_as_shipped; else serve_login_off; fi
  echo "device: ready"
  run_device_checks
  serve_host_requests
}

main "$@"
