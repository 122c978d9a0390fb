#!/usr/bin/env bash
# The host tests: the programs of a native build behind the real lighttpd, each step in a host
# of its own (scripts/serve.sh: own IPC and mount namespace, free loopback port).
#   1. HTTP requests to every program (http_checks.sh), with a quiet daemon stand-in;
#   2. the host's defences over HTTP (guard_checks.sh): foreign Host names, requests marked as
#      sent by other sites, the response headers;
#   3. the shipped configuration (login_tls_checks.sh): first use, the session login, what the
#      web server admits with a session and without, HTTPS, the redirect, a session's end under
#      small limits; then the attacker's tools against it (attack_checks.sh): guessing with curl
#      over HTTP/1.1 and HTTP/2, h2load and hydra, slowhttptest, a logged-in h2load flood;
#   4. the page in headless chromium at 127.0.0.1 (browser.mjs), with a lively stand-in, attacked
#      by pages of other sites; its screenshot goes to test-artifacts/host-page.png;
#   5. the device at a name and at a LAN address in chromium and firefox (browser_sites.mjs),
#      over HTTP with the login off and as shipped (login, HTTPS, first use), attacked by pages
#      at another name and a bare address; the attack table goes to test-artifacts/.
#   6. the page for the field, in chromium and Firefox ESR (page_*.mjs): its bytes as served,
#      widths from 320 to 1280 px (screenshot at 360 px: test-artifacts/page-360.png), axe-core's
#      WCAG 2.1 A and AA rules on each screen, the signal quality chart, and the programs it
#      starts per second while idle, hidden and during an upgrade.
#
#   tests/host/run.sh BUILD_DIR
#
# Ends with the line "N passed, N failed"; exits non-zero when anything failed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
artifacts=$root/test-artifacts
state=$build/host-state
output=$(mktemp)
trap 'rm -f "$output"' EXIT

passed=0
failed=0

fail_setup() {
  echo "FAIL $1"
  failed=$((failed + 1))
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs one step, shows its lines as they come and counts them; a step that fails without
# saying which check failed counts as one failure of its own.
step() {
  local name=$1 status=0 step_passed step_failed
  shift
  echo "== $name"
  "$@" 2>&1 | tee "$output" || status=${PIPESTATUS[0]}
  step_passed=$(grep -c '^PASS ' "$output")
  step_failed=$(grep -c '^FAIL ' "$output")
  if [ "$status" -ne 0 ] && [ "$step_failed" -eq 0 ]; then
    echo "FAIL $name: exited with status $status"
    step_failed=1
  fi
  passed=$((passed + step_passed))
  failed=$((failed + step_failed))
  if [ "$step_failed" -ne 0 ]; then
    echo "   logs of this host: $state/$name/"
  fi
}

missing=
for program in $("$root/scripts/list-programs.sh") receiver-standin; do
  [ -x "$build/bin/$program" ] || missing="$missing $program"
done
[ -z "$missing" ] || fail_setup "build: $build/bin lacks$missing"
[ "$(id -u)" = 0 ] || fail_setup "setup: the host needs root for its namespaces"
for tool in lighttpd curl openssl node npm python3 /usr/bin/chromium /usr/bin/firefox-esr; do
  command -v "$tool" >/dev/null || fail_setup "setup: $tool is missing (scripts/install-deps.sh)"
done

if [ "$failed" -eq 0 ]; then
  rm -rf "$state"
  mkdir -p "$state" "$artifacts"

  step http timeout -k 10 300 "$root/scripts/serve.sh" --no-login --port "$(free_port)" --state "$state/http" \
    "$build" -- "$here/http_checks.sh"
  step guard timeout -k 10 300 "$root/scripts/serve.sh" --no-login --port "$(free_port)" --state "$state/guard" \
    --names receiver.test "$build" -- "$here/guard_checks.sh"
  step login-tls timeout -k 10 300 "$root/scripts/serve.sh" --port "$(free_port)" \
    --redirect-port "$(free_port)" --state "$state/login-tls" "$build" -- "$here/login_tls_checks.sh"
  # A session's end: after the idle limit unused, after the absolute limit at the latest.
  for limits in "3 600" "600 4"; do
    read -r idle max <<<"$limits"
    step "login-expiry-$idle-$max" timeout -k 10 120 "$root/scripts/serve.sh" --port "$(free_port)" \
      --redirect-port "$(free_port)" --session-idle "$idle" --session-max "$max" \
      --login-as surveyor:first-Päss1 --state "$state/login-expiry-$idle-$max" "$build" -- \
      "$here/login_tls_checks.sh" expiry "$idle" "$max"
  done
  step attack timeout -k 10 400 "$root/scripts/serve.sh" --port "$(free_port)" \
    --redirect-port "$(free_port)" --state "$state/attack" "$build" -- "$here/attack_checks.sh"
  # The server's certificate, its renewal and TLS (testssl included); no writer, root's or a
  # program's, following a link that www-data planted.
  step tls timeout -k 10 300 "$root/scripts/serve.sh" --no-login --tls --port "$(free_port)" \
    --state "$state/tls" "$build" -- "$here/tls_checks.sh"
  step symlinks timeout -k 10 300 "$root/scripts/serve.sh" --port "$(free_port)" \
    --state "$state/symlinks" "$build" -- "$here/symlink_checks.sh"

  echo "== npm ci"
  if (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 timeout -k 10 300 npm ci --no-audit --no-fund --loglevel=error); then
    step browser timeout -k 10 300 "$root/scripts/serve.sh" --demo --no-login --port "$(free_port)" \
      --state "$state/browser" "$build" -- \
      env ARTIFACTS_DIR="$artifacts" timeout -k 5 200 node "$here/browser.mjs"
    [ -f "$artifacts/host-page.png" ] && echo "   screenshot: $artifacts/host-page.png"
    # The device at a name and at a LAN address, attacked from other sites, in both browsers:
    # over plain HTTP with the login off, and as shipped (login, HTTPS, first use).
    rm -f "$artifacts/attack-table.txt"
    for browser in chromium firefox; do
      step "sites-$browser-http" timeout -k 10 330 "$root/scripts/serve.sh" --no-login \
        --names receiver.lan --port "$(free_port)" --state "$state/sites-$browser-http" "$build" -- \
        timeout -k 5 300 node "$here/browser_sites.mjs" "$browser"
      grep '^ATTACK ' "$output" >>"$artifacts/attack-table.txt"
      step "sites-$browser-https" timeout -k 10 330 "$root/scripts/serve.sh" \
        --names receiver.lan --port "$(free_port)" --state "$state/sites-$browser-https" "$build" -- \
        timeout -k 5 300 node "$here/browser_sites.mjs" "$browser"
      grep '^ATTACK ' "$output" >>"$artifacts/attack-table.txt"
    done
    echo "   attack table: $artifacts/attack-table.txt"

    page() {
      local name=$1 demo=$2
      shift 2
      step "$name" timeout -k 10 300 "$root/scripts/serve.sh" ${demo:+"$demo"} --no-login --port "$(free_port)" \
        --state "$state/$name" "$build" -- env ARTIFACTS_DIR="$artifacts" timeout -k 5 280 node "$@"
    }
    page page-size "" "$here/page_size.mjs"
    page page-fit --demo "$here/page_fit.mjs"
    [ -f "$artifacts/page-360.png" ] && echo "   screenshot: $artifacts/page-360.png"
    page page-a11y --demo "$here/page_a11y.mjs"
    page page-chart --demo "$here/page_chart.mjs"
    page page-load-idle "" "$here/page_load.mjs" idle
    page page-load-upgrade --demo "$here/page_load.mjs" upgrade
  else
    fail_setup "browser: npm ci failed"
  fi
fi

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
