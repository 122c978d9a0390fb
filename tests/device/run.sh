#!/usr/bin/env bash
# The device stage: the emulated Arm device (image.sh) booted twice, with the clock at now and
# with the clock past 2038 (2039-06-01), and each time:
#   1. the device checks in the guest, on its own kernel and clock, for the static and the
#      dynamic package: the store's locks failing a request at their bound, the clock, aerkind's
#      stale temporaries (device_checks.c);
#   2. the host tests through the forwarded port: HTTP to every program (http_checks.sh; its
#      "run directly" is the dynamic package's web server in the same guest, on the same
#      records), the host's defences (guard_checks.sh), and after a fresh boot the page in
#      chromium (browser.mjs);
# between them, the device as shipped (login on, HTTPS, the plain port only redirecting), booted
# with fresh state at the clock now and past 2038: the key and certificate its first start made
# with its own openssl (another on each), the session login, its expiry, the guessing limit and
# slow clients through the forwarded ports from two client addresses (login_checks.sh); then
# the power-cut test (powercut.sh).
#
#   tests/device/run.sh [DIR]     (DIR: the image and its caches, default build-device/)
#
# DEVICE_PARTS picks parts of the stage, e.g. "login" (default: "now login 2039 powercut").
#
# Ends with the line "N passed, N failed"; exits non-zero when anything failed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
host_tests=$root/tests/host
dir=${1:-$root/build-device}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# shellcheck source=boot.sh
. "$here/boot.sh"

passed=0
failed=0
output=$(mktemp)
trap 'device_stop; rm -f "$output"' EXIT

count() {
  passed=$((passed + $(grep -c '^PASS ' "$output")))
  failed=$((failed + $(grep -c '^FAIL ' "$output")))
}
fail() {
  echo "FAIL $1"
  failed=$((failed + 1))
}

step() {
  local name=$1 status=0
  shift
  echo "== $name"
  "$@" 2>&1 | tee "$output" || status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ] && ! grep -q '^FAIL ' "$output"; then
    echo "FAIL $name: exited with status $status" | tee -a "$output"
  fi
  count
}

# What the host tests take from a build: programs they run "directly". Here each is a request
# to the dynamic package's web server on the device, with the program's own header.
fake_build() {
  local build=$1 url=$2 program
  mkdir -p "$build/bin"
  for program in $("$root/scripts/list-programs.sh"); do
    cat >"$build/bin/$program" <<EOF
#!/bin/sh
if [ "\$REQUEST_METHOD" = POST ]; then
  body=\$(/usr/bin/curl -sS -g --max-time 20 --data-binary @- "$url/cgi-bin/$program")
else
  body=\$(/usr/bin/curl -sS -g --max-time 20 "$url/cgi-bin/$program?\$QUERY_STRING" </dev/null)
fi
printf 'Content-type: application/text;charset=utf-8\n\n%s' "\$body"
EOF
    chmod +x "$build/bin/$program"
  done
}

boot_and_test() {
  local name=$1 rtc=$2 port work console
  work=$dir/run-$name
  console=$work/console.log
  rm -rf "$work"
  mkdir -p "$work/share" "$work/build"
  port=$(free_port_pair)
  local t0=$SECONDS
  device_boot "$dir" "$console" "$port" --rtc "$rtc" --share "$work/share" -- \
    device.checks HTTP_NAMES=receiver.test HTTP_LOGIN=off
  if ! device_wait "$console" "device: checks done" 180; then
    fail "$name: the device did not boot or its checks did not finish (see $console)"
    tr -d '\r' <"$console" | grep '^device: '
    device_stop
    return
  fi
  echo "== $name: booted and checked in $((SECONDS - t0)) s"
  tr -d '\r' <"$console" |
    sed -n 's/^device: \(static\|dynamic\): \(PASS\|FAIL\) /\2 device '"$name"' \1: /p' |
    tee "$output"
  count
  local clock year=${rtc%%-*}
  [ "$rtc" != utc ] || year=$(date -u +%Y)
  clock=$(tr -d '\r' <"$console" | sed -n 's/^device: clock //p')
  if [[ $clock == "$year"-* ]]; then
    echo "PASS device $name: clock $clock"
    passed=$((passed + 1))
  else
    fail "device $name: clock '$clock', not in $year"
  fi

  fake_build "$work/build" "http://127.0.0.1:$((port + 1))"
  local url=http://127.0.0.1:$port/
  step "$name: http" env HOST_URL="$url" HOST_STATE="$work/share" HOST_BUILD="$work/build" \
    timeout -k 10 300 "$host_tests/http_checks.sh"
  step "$name: guard" env HOST_URL="$url" timeout -k 10 300 "$host_tests/guard_checks.sh"
  device_stop

  # The page on fresh records and no list, with the lively stand-in: a boot of its own.
  mkdir -p "$work/page"
  t0=$SECONDS
  device_boot "$dir" "$work/page/console.log" "$port" --rtc "$rtc" --share "$work/page" -- device.demo HTTP_LOGIN=off
  if device_wait "$work/page/console.log" "device: ready" 60; then
    echo "== $name: booted for the page in $((SECONDS - t0)) s"
    mkdir -p "$root/test-artifacts/device-$name"
    step "$name: browser" env HOST_URL="$url" ARTIFACTS_DIR="$root/test-artifacts/device-$name" \
      timeout -k 5 200 node "$host_tests/browser.mjs"
  else
    fail "$name: the device did not boot for the page (see $work/page/console.log)"
  fi
  device_stop
}

# The fingerprint of the key the device reports it made at its first start, checked against the
# certificate it left in its state; sets made_fingerprint.
made_key() {
  local name=$1 console=$2 cert=$3 reported made
  reported=$(tr -d '\r' <"$console" | sed -n 's/^device: TLS key //p')
  made=$(openssl x509 -noout -fingerprint -sha256 -in "$cert" 2>/dev/null)
  if tr -d '\r' <"$console" | grep -qx "device: no TLS key yet: lighttpd's start makes one" &&
     [ -n "$made" ] && [ "$reported" = "$made" ]; then
    echo "PASS device $name: the first start made the key and certificate on the device"
    passed=$((passed + 1))
  else
    fail "device $name: the first start made the key and certificate on the device (reported '$reported', left '$made')"
  fi
  made_fingerprint=$made
}

# As shipped: HTTPS on the forwarded port, the plain port beside it only redirecting, both with
# the same numbers in the guest (the redirect names the HTTPS port); the key and certificate in
# the share's tls/. Two fresh devices from the same image, one at the clock now and one past
# 2038, each making a key of its own. (login_tls_checks.sh, which reaches into the sessions'
# directory on the host, runs in the host stage.)
login_test() {
  local name=login first second
  sessions_test "$name now" utc "$dir/run-login" TLS_CHECK_S=60
  first=$made_fingerprint
  sessions_test "$name 2039" 2039-06-01 "$dir/run-login-2039"
  second=$made_fingerprint
  if [ -n "$second" ] && [ "$second" != "$first" ] &&
     ! cmp -s "$dir/run-login/share/tls/key.pem" "$dir/run-login-2039/share/tls/key.pem"; then
    echo "PASS device $name: two fresh boots of one image make different keys"
    passed=$((passed + 1))
  else
    fail "device $name: two fresh boots of one image make different keys ('$first', '$second')"
  fi
}

# The sessions, the guessing limit and slow clients on a fresh device as shipped, with short
# session limits, reached through two networks (two client addresses): login_checks.sh.
# Sets made_fingerprint.
sessions_test() {
  local name=$1 rtc=$2 work=$3 port owner_port idle=40 max=60 year
  shift 3
  rm -rf "$work"
  mkdir -p "$work/share"
  port=$(free_port_pair)
  owner_port=$(free_port_pair)
  local t0=$SECONDS
  made_fingerprint=
  device_boot "$dir" "$work/console.log" "$port" --same-ports --second "$owner_port" --rtc "$rtc" \
    --share "$work/share" -- HTTP_NAMES=receiver.test HTTP_PORT="$port" HTTP_REDIRECT_PORT=$((port + 1)) \
    HTTP_SESSION_IDLE=$idle HTTP_SESSION_MAX=$max "$@"
  if ! device_wait "$work/console.log" "device: ready" 90; then
    fail "$name: the device did not boot as shipped (see $work/console.log)"
    tr -d '\r' <"$work/console.log" | grep '^device: '
    device_stop
    return
  fi
  echo "== $name: a fresh device booted as shipped in $((SECONDS - t0)) s"
  made_key "$name" "$work/console.log" "$work/share/tls/cert.pem"
  year=${rtc%%-*}
  [ "$rtc" != utc ] || year=$(date -u +%Y)
  step "$name: sessions" env HOST_URL="https://127.0.0.1:$port/" OWNER_URL="https://127.0.0.1:$owner_port/" \
    HOST_REDIRECT_PORT=$((port + 1)) OWNER_REDIRECT_PORT=$((owner_port + 1)) DEVICE_SHARE="$work/share" \
    DEVICE_YEAR="$year" SESSION_IDLE=$idle SESSION_MAX=$max timeout -k 10 300 "$here/login_checks.sh"
  [ $# -eq 0 ] || tls_restart_test "$name" "$work" "$port"
  device_stop
}

# The certificate check the init script makes daily, here every TLS_CHECK_S: with the
# certificate gone (removed here, through the share), it makes another, and the init script
# restarts lighttpd on it. The new certificate must be the one served, and the server must
# answer as before.
tls_restart_test() {
  local name=$1 work=$2 port=$3 reported served
  rm -f "$work/share/tls/cert.pem"
  if ! device_wait "$work/console.log" "device: TLS restarted .*" 90; then
    fail "device $name: the certificate check made a certificate and restarted lighttpd (see $work/share/tls-check.log)"
    return
  fi
  reported=$(tr -d '\r' <"$work/console.log" | sed -n 's/^device: TLS restarted //p' | tail -n1)
  served=$(openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256)
  if [ -n "$served" ] && [ "$served" = "$reported" ] && [ "$served" != "$made_fingerprint" ] &&
     [ "$(curl -sk -o /dev/null -w '%{http_code}' --max-time 20 "https://127.0.0.1:$port/")" = 200 ]; then
    echo "PASS device $name: the certificate check's new certificate is served after the restart"
    passed=$((passed + 1))
  else
    fail "device $name: the certificate check's new certificate is served after the restart (first '$made_fingerprint', reported '$reported', served '$served')"
  fi
}

# The image, and the page's packages for the browser parts.
prepare() {
  step image "$here/image.sh" "$dir"
  [ -s "$dir/initrd" ] || { echo; echo "$passed passed, $failed failed"; exit 1; }
  # npm ci only when the page's packages are not installed as locked: the host stage may be
  # running a browser from them beside this one.
  if [ ! -f "$host_tests/node_modules/.package-lock.json" ] ||
     [ "$host_tests/package-lock.json" -nt "$host_tests/node_modules/.package-lock.json" ]; then
    (cd "$host_tests" && timeout -k 10 300 npm ci --no-audit --no-fund --loglevel=error) ||
      fail "browser: npm ci failed"
  fi
}

main() {
  started=$SECONDS
  prepare
  for part in ${DEVICE_PARTS:-now login 2039 powercut}; do
    part_started=$SECONDS
    case $part in
      now) boot_and_test now utc ;;
      login) login_test ;;
      2039) boot_and_test 2039 2039-06-01 ;;
      powercut) step powercut "$here/powercut.sh" "$dir" ;;
      *) fail "DEVICE_PARTS: no part $part" ;;
    esac
    echo "== $part: $((SECONDS - part_started)) s"
  done

  echo
  echo "device stage: $((SECONDS - started)) s"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

main "$@"
