#!/usr/bin/env bash
# The host tests: the programs of a native build behind the real lighttpd, each step in a host
# of its own (scripts/serve.sh: own IPC and mount namespace, free loopback port). Its parts:
#   http      HTTP requests to every program (http_checks.sh), with a quiet daemon stand-in;
#   guard     the host's defences over HTTP (guard_checks.sh): foreign Host names, requests
#             marked as sent by other sites, the response headers;
#   login     the shipped configuration (login_tls_checks.sh): first use, the session login,
#             what the web server admits with a session and without, HTTPS, the redirect, a
#             session's end under small limits;
#   attack    the attacker's tools against it (attack_checks.sh): guessing with curl over
#             HTTP/1.1 and HTTP/2, h2load and hydra, slowhttptest, a logged-in h2load flood;
#   tls       the server's certificate, its renewal and TLS, testssl included (tls_checks.sh);
#   symlinks  no writer, root's or a program's, following a link that www-data planted
#             (symlink_checks.sh);
#   browser   the page in headless chromium at 127.0.0.1 (browser.mjs), with a lively stand-in,
#             attacked by pages of other sites; its screenshot goes to test-artifacts/host-page.png;
#   sites     the device at a name and at a LAN address in chromium and firefox
#             (browser_sites.mjs), over HTTP with the login off and as shipped (login, HTTPS,
#             first use), attacked by pages at another name and a bare address; the attack
#             table goes to test-artifacts/;
#   page      the page for the field, in chromium and Firefox ESR (page_*.mjs): its bytes as
#             served, widths from 320 to 1280 px (screenshot at 360 px: test-artifacts/page-360.png),
#             axe-core's WCAG 2.1 A and AA rules on each screen, the signal quality chart, and the
#             programs it starts per second while idle, hidden and during an upgrade.
# One more part runs only when named, since the page part opens the page in both browsers too:
#   page-open the page opened once in chromium and Firefox ESR, every card read without a failure.

usage() {
  local IFS=,
  cat <<EOF
usage: $0 [--parts PART,...] BUILD_DIR

  --parts  the parts to run, in this order (default: ${default_parts[*]});
           also page-open

Ends with the line "N passed, N failed"; exits non-zero when anything failed.
EOF
}
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
default_parts=(http guard login attack tls symlinks browser sites page)
known_parts=("${default_parts[@]}" page-open)
browser_parts=(browser sites page page-open)
artifacts=$root/test-artifacts
passed=0
failed=0

fail_setup() {
  echo "FAIL $1"
  failed=$((failed + 1))
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Whether WORD is one of the remaining arguments.
is_one_of() {
  local word=$1 item
  shift
  for item in "$@"; do
    [ "$item" = "$word" ] && return 0
  done
  return 1
}

# Runs one step, shows its lines as they come and counts them; a step that fails without
# saying which check failed counts as one failure of its own.
step() {
  local name=$1 status=0 step_passed step_failed begin=$SECONDS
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
  echo "== $name: $((SECONDS - begin)) s"
  if [ "$step_failed" -ne 0 ]; then
    echo "   logs of this host: $state/$name/"
  fi
}

# serve NAME SECONDS [SERVE_OPTION...] -- COMMAND...: the step NAME, COMMAND run inside a host
# of its own, the whole bounded to SECONDS.
serve() {
  local name=$1 seconds=$2
  shift 2
  step "$name" timeout -k 10 "$seconds" "$root/scripts/serve.sh" --port "$(free_port)" \
    --state "$state/$name" "$@"
}

check_setup() {
  local missing='' program tool
  for program in $("$root/scripts/list-programs.sh") receiver-standin; do
    [ -x "$build/bin/$program" ] || missing="$missing $program"
  done
  [ -z "$missing" ] || fail_setup "build: $build/bin lacks$missing"
  [ "$(id -u)" = 0 ] || fail_setup "setup: the host needs root for its namespaces"
  for tool in lighttpd curl openssl node npm python3 /usr/bin/chromium /usr/bin/firefox-esr; do
    command -v "$tool" >/dev/null || fail_setup "setup: $tool is missing (scripts/install-deps.sh)"
  done
}

part_http() {
  serve http 300 --no-login "$build" -- "$here/http_checks.sh"
}

part_guard() {
  serve guard 300 --no-login --names receiver.test "$build" -- "$here/guard_checks.sh"
}

part_login() {
  local limits idle max
  serve login-tls 300 --redirect-port "$(free_port)" "$build" -- "$here/login_tls_checks.sh"
  # A session's end: after the idle limit unused, after the absolute limit at the latest.
  for limits in "3 600" "600 4"; do
    read -r idle max <<<"$limits"
    serve "login-expiry-$idle-$max" 120 --redirect-port "$(free_port)" --session-idle "$idle" \
      --session-max "$max" --login-as surveyor:first-Päss1 "$build" -- \
      "$here/login_tls_checks.sh" expiry "$idle" "$max"
  done
}

part_attack() {
  serve attack 400 --redirect-port "$(free_port)" "$build" -- "$here/attack_checks.sh"
}

part_tls() {
  serve tls 300 --no-login --tls "$build" -- "$here/tls_checks.sh"
}

part_symlinks() {
  serve symlinks 300 "$build" -- "$here/symlink_checks.sh"
}

part_browser() {
  serve browser 300 --demo --no-login "$build" -- \
    env ARTIFACTS_DIR="$artifacts" timeout -k 5 200 node "$here/browser.mjs"
  [ -f "$artifacts/host-page.png" ] && echo "   screenshot: $artifacts/host-page.png"
}

# The device at a name and at a LAN address, attacked from other sites, in both browsers:
# over plain HTTP with the login off, and as shipped (login, HTTPS, first use).
part_sites() {
  local browser
  rm -f "$artifacts/attack-table.txt"
  for browser in chromium firefox; do
    serve "sites-$browser-http" 330 --no-login --names receiver.lan "$build" -- \
      timeout -k 5 300 node "$here/browser_sites.mjs" "$browser"
    grep '^ATTACK ' "$output" >>"$artifacts/attack-table.txt"
    serve "sites-$browser-https" 330 --names receiver.lan "$build" -- \
      timeout -k 5 300 node "$here/browser_sites.mjs" "$browser"
    grep '^ATTACK ' "$output" >>"$artifacts/attack-table.txt"
  done
  echo "   attack table: $artifacts/attack-table.txt"
}

# page NAME DEMO SCRIPT [ARG...]: a page check against a host with the login off; DEMO is
# --demo for a lively stand-in, empty for a quiet one.
page() {
  local name=$1 demo=$2
  shift 2
  serve "$name" 300 ${demo:+"$demo"} --no-login "$build" -- \
    env ARTIFACTS_DIR="$artifacts" timeout -k 5 280 node "$@"
}

part_page() {
  page page-size "" "$here/page_size.mjs"
  page page-fit --demo "$here/page_fit.mjs"
  [ -f "$artifacts/page-360.png" ] && echo "   screenshot: $artifacts/page-360.png"
  page page-a11y --demo "$here/page_a11y.mjs"
  page page-chart --demo "$here/page_chart.mjs"
  page page-load-idle "" "$here/page_load.mjs" idle
  page page-load-upgrade --demo "$here/page_load.mjs" upgrade
}

part_page_open() {
  page page-open "" "$here/page_load.mjs" open
}

# Whether the page's test packages are installed as the lock file has them. npm ci would
# otherwise empty node_modules under a browser that the device stage may be running beside.
browser_packages_ready() {
  [ -f "$here/node_modules/.package-lock.json" ] &&
    [ ! "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]
}

# Runs the parts in the order named; the browsers' parts after installing their driver once.
run_parts() {
  local part browser_ready=''
  rm -rf "$state"
  mkdir -p "$state" "$artifacts"
  for part in "${parts[@]}"; do
    if is_one_of "$part" "${browser_parts[@]}"; then
      if [ -z "$browser_ready" ]; then
        if browser_packages_ready || {
          echo "== npm ci"
          (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 timeout -k 10 300 npm ci --no-audit --no-fund --loglevel=error)
        }; then
          browser_ready=yes
        else
          fail_setup "browser: npm ci failed"
          browser_ready=no
        fi
      fi
      [ "$browser_ready" = yes ] || continue
    fi
    "part_${part//-/_}"
  done
}

parts=("${default_parts[@]}")
while [ $# -gt 0 ]; do
  case $1 in
    --parts)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      IFS=, read -r -a parts <<<"$2"
      shift 2
      ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { usage >&2; exit 2; }
for part in "${parts[@]}"; do
  is_one_of "$part" "${known_parts[@]}" || { echo "$0: no part named '$part'" >&2; usage >&2; exit 2; }
done
build=$(cd "$1" && pwd) || exit 2
state=$build/host-state
output=$(mktemp)
trap 'rm -f "$output"' EXIT

check_setup
[ "$failed" -ne 0 ] || run_parts

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
