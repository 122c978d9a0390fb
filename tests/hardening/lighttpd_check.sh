#!/usr/bin/env bash
# The shipped web server configuration, as a build installs it, through `lighttpd -tt` (which
# loads the modules and runs the scripts it includes): with the settings a device starts it
# with, and refused with a user name it cannot use.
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
# As shipped: the login on (its user file still to come) and TLS with a key made at the start.
mkdir -p "$work/tls"
if tt HTTP_USER_FILE="$work/users" HTTP_TLS_CERT="$work/tls/cert.pem" HTTP_TLS_KEY="$work/tls/key.pem"; then
  echo "PASS lighttpd -tt, the device's settings"; else
  echo "FAIL lighttpd -tt, the device's settings: $(cat "$work/tt.log")"; failed=1; fi
if tt HTTP_LOGIN=off HTTP_RUN_AS= HTTP_NAMES=receiver.local; then echo "PASS lighttpd -tt, a development host's settings"; else
  echo "FAIL lighttpd -tt, a development host's settings: $(cat "$work/tt.log")"; failed=1; fi
if ! tt HTTP_LOGIN=off HTTP_RUN_AS='root;x'; then echo "PASS lighttpd -tt refuses a user name it cannot use"; else
  echo "FAIL lighttpd -tt took HTTP_RUN_AS='root;x'"; failed=1; fi
[ "$failed" -eq 0 ]
