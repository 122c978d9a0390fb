#!/bin/busybox sh
# The emulated device's init: mounts, modules, network, then the daemon stand-in and lighttpd
# with the shipped configuration, for the static package on port 80 and the dynamic one on 81.
# Its settings come from the kernel command line:
#   device.checks    run the device checks (device_checks.c) on both packages once lighttpd is up
#   device.bench     the dynamic package's fillmeter is replaced by /bench/floor (the benchmark)
#   device.demo      the stand-in keeps progress, signal quality and IMU state moving (also
#                    once the host makes the file standin-demo in its share)
#   HTTP_NAMES=...   and the web server's other settings, as scripts/serve.sh passes them
# As shipped (HTTP_LOGIN unset or on), only the static package is served: HTTPS on HTTP_PORT
# (default 443) and plain HTTP on HTTP_REDIRECT_PORT (default 80), which only redirects. The
# user file (HTTP_USER_FILE) and the key and certificate (HTTP_TLS_KEY, HTTP_TLS_CERT) lie
# where deploy.md puts them, in /usrdata, unless the command line names other files; the key
# and certificate are made by lighttpd's first start here, with the device's own openssl.
# With HTTP_LOGIN=off, the static package on port 80 and the dynamic one on 81, plain HTTP.
# A 9p share tagged "host" is mounted on /host: logs go there, and without a disk the antenna
# list too. A disk (/dev/vda, ext4) holds /usrdata. Lines for the host start with "device:".
/bin/busybox mkdir -p /bin /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run

clock=$(/sbin/rtc_clock)

while read -r module; do
  insmod "/lib/modules/$module" 2>/dev/null
done </lib/modules/order

cmdline=$(cat /proc/cmdline)
has() { case " $cmdline " in *" $1 "*) return 0 ;; esac; return 1; }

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

ip link set lo up
ip addr add 10.0.2.15/24 dev eth0
ip link set eth0 up
ip route add default via 10.0.2.2

# busybox's date has a 32-bit time_t: past 2038 it shows 1970.
echo "device: clock $clock"

standin() {
  /sbin/receiver-standin "$@" >"$logs/standin.log" 2>&1 &
  standin_pid=$!
  for _ in $(seq 100); do
    grep -qx ready "$logs/standin.log" 2>/dev/null && break
    sleep 0.1
  done
}
login=1
[ "${HTTP_LOGIN:-on}" != off ] || login=
standin_args=
if [ -n "$login" ]; then
  # The certificate's name; the stand-in keeps the user file lighttpd (www-data) reads.
  hostname receiver
  export HTTP_USER_FILE=${HTTP_USER_FILE:-/usrdata/lighttpd.user}
  export HTTP_TLS_CERT=${HTTP_TLS_CERT:-/usrdata/tls/cert.pem}
  export HTTP_TLS_KEY=${HTTP_TLS_KEY:-/usrdata/tls/key.pem}
  export HTTP_PORT=${HTTP_PORT:-443} HTTP_REDIRECT_PORT=${HTTP_REDIRECT_PORT:-80}
  standin_args="--login-file $HTTP_USER_FILE"
  [ -s "$HTTP_TLS_KEY" ] || echo "device: no TLS key yet: lighttpd's start makes one"
fi
# shellcheck disable=SC2086
if has device.demo; then standin --demo $standin_args; else standin $standin_args; fi

# Programs by their full path: past 2038 busybox's sh (32-bit time_t) fails to find a program
# on PATH whose access time is past 2038 (EOVERFLOW from its stat).
serve() {
  prefix=$1 port=$2
  WWW_ROOT=$prefix/www HTTP_ADDR=0.0.0.0 HTTP_PORT=$port \
    /usr/sbin/lighttpd -D -f "$prefix/etc/lighttpd/lighttpd.conf" >"$logs/lighttpd-$port.log" 2>&1 &
}
# The benchmark (bench/on_device.sh) puts the C floor in place of the dynamic fillmeter.
if has device.bench && [ -x /bench/floor ]; then
  cp /bench/floor /dyn/www/cgi-bin/fillmeter
fi
if [ -n "$login" ]; then
  serve "" "$HTTP_PORT"
  # busybox's wget speaks no TLS: the device's openssl tells when HTTPS answers.
  for _ in $(seq 300); do
    openssl s_client -connect "127.0.0.1:$HTTP_PORT" </dev/null >/dev/null 2>&1 && break
    sleep 0.1
  done
  [ ! -s "$HTTP_TLS_KEY" ] || echo "device: TLS key $(openssl x509 -noout -fingerprint -sha256 -in "$HTTP_TLS_CERT")"
else
  serve "" 80
  serve /dyn 81
  for port in 80 81; do
    for _ in $(seq 100); do
      wget -q -O /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
      sleep 0.1
    done
  done
fi
echo "device: ready"

# Both packages at once: each case has namespaces of its own, and most of it is waiting.
if has device.checks; then
  checks=
  for prefix in "" /dyn; do
    name=static
    [ -n "$prefix" ] && name=dynamic
    /sbin/device_checks "$prefix/www/cgi-bin" "$prefix/sbin/storectl" /usrdata/aerkind.txt 2000 2>&1 |
      sed "s/^/device: $name: /" &
    checks="$checks $!"
  done
  wait $checks
  echo "device: checks done"
fi

# The host asks for the lively stand-in (for the page) by making /host/standin-demo, and runs a
# command here by writing it to /host/cmd (its output: /host/cmd.out).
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
    # shellcheck disable=SC2086
    standin --demo $standin_args
    demo=1
    echo "device: stand-in moving"
  fi
  sleep 0.2
done
