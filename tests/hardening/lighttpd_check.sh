#!/usr/bin/env bash
# The shipped web server configuration, as a build installs it, through `lighttpd -tt` (which
# loads the modules and runs the scripts it includes): with the settings a device starts it
# with, and refused with a user name it cannot use or a key where www-data could swap it.
#
#   lighttpd_check.sh BUILD_DIR
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
command -v lighttpd >/dev/null || { echo "FAIL lighttpd is missing (scripts/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work" >/dev/null || { echo "FAIL install"; exit 1; }
failed=0

tt() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin WWW_ROOT="$work/www" HTTP_ADDR=127.0.0.1 HTTP_PORT=8080 "$@" \
    lighttpd -tt -f "$work/etc/lighttpd/lighttpd.conf" >"$work/tt.log" 2>&1
}
# As shipped: the login on (its sessions' directory) and TLS with a key made at the start.
mkdir -p "$work/tls" "$work/sessions"
if tt HTTP_SESSION_DIR="$work/sessions" HTTP_TLS_CERT="$work/tls/cert.pem" HTTP_TLS_KEY="$work/tls/key.pem"; then
  echo "PASS lighttpd -tt, the device's settings"; else
  echo "FAIL lighttpd -tt, the device's settings: $(cat "$work/tt.log")"; failed=1; fi
# The key in a directory below one that the web server's user owns, as /usrdata/tls was: that
# user could swap the directory, so the start is refused. (Root only: it gives www-data a file.)
mkdir -p "$work/usrdata/tls"
if [ "$(id -u)" != 0 ] || ! id www-data >/dev/null 2>&1; then
  echo "SKIP lighttpd -tt refusing a key below a directory www-data owns: needs root and www-data"
elif chown www-data "$work/usrdata" && ! tt HTTP_SESSION_DIR="$work/sessions" HTTP_TLS_CERT="$work/usrdata/tls/cert.pem" \
    HTTP_TLS_KEY="$work/usrdata/tls/key.pem" && grep -q 'only root writes' "$work/tt.log" &&
   [ ! -e "$work/usrdata/tls/key.pem" ]; then
  echo "PASS lighttpd -tt refuses a key below a directory www-data owns"; else
  echo "FAIL lighttpd -tt took a key below a directory www-data owns: $(cat "$work/tt.log")"; failed=1; fi
if tt HTTP_LOGIN=off HTTP_RUN_AS= HTTP_NAMES=receiver.local; then echo "PASS lighttpd -tt, a development host's settings"; else
  echo "FAIL lighttpd -tt, a development host's settings: $(cat "$work/tt.log")"; failed=1; fi
if ! tt HTTP_LOGIN=off HTTP_RUN_AS='root;x'; then echo "PASS lighttpd -tt refuses a user name it cannot use"; else
  echo "FAIL lighttpd -tt took HTTP_RUN_AS='root;x'"; failed=1; fi
[ "$failed" -eq 0 ]
