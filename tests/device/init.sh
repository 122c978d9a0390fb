#!/bin/busybox sh
# The emulated device's init: mounts, modules, network, then the daemon stand-in and lighttpd
# with the shipped configuration, for the static package on port 80 and the dynamic one on 81.
# Its settings come from the kernel command line:
#   device.checks    run the device checks (device_checks.c) on both packages once lighttpd is up
#   device.demo      the stand-in keeps progress, signal quality and IMU state moving
#   HTTP_NAMES=...   and the web server's other settings, as scripts/serve.sh passes them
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
  mount -t ext4 -o sync /dev/vda /usrdata || echo "device: cannot mount /dev/vda"
elif [ "$logs" = /host ]; then
  mkdir -p /host/list
  mount --bind /host/list /usrdata
fi

ip link set lo up
ip addr add 10.0.2.15/24 dev eth0
ip link set eth0 up
ip route add default via 10.0.2.2

echo "device: clock $(date -u '+%Y-%m-%dT%H:%M:%SZ')"

standin_args=
has device.demo && standin_args=--demo
receiver-standin $standin_args >"$logs/standin.log" 2>&1 &
for _ in $(seq 100); do
  grep -qx ready "$logs/standin.log" 2>/dev/null && break
  sleep 0.1
done

# The programs reach the records as the user lighttpd runs them as.
serve() {
  prefix=$1 port=$2
  WWW_ROOT=$prefix/www HTTP_ADDR=0.0.0.0 HTTP_PORT=$port \
    lighttpd -D -f "$prefix/etc/lighttpd/lighttpd.conf" >"$logs/lighttpd-$port.log" 2>&1 &
}
serve "" 80
serve /dyn 81
for port in 80 81; do
  for _ in $(seq 100); do
    wget -q -O /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
    sleep 0.1
  done
done
echo "device: ready"

if has device.checks; then
  for prefix in "" /dyn; do
    name=static
    [ -n "$prefix" ] && name=dynamic
    device_checks "$prefix/www/cgi-bin" "$prefix/sbin/storectl" /usrdata/aerkind.txt 2000 2>&1 |
      sed "s/^/device: $name: /"
  done
  rm -f /usrdata/aerkind.txt
  echo "device: checks done"
fi

while true; do sleep 3600; done
