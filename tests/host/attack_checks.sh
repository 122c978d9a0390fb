#!/usr/bin/env bash
# The shipped configuration against an attacker's own tools, run inside scripts/serve.sh with
# its defaults and --redirect-port (login on, HTTPS, plain HTTP redirecting; fresh records).
# Every 127.x.y.z address reaches lighttpd, so 127.0.0.1 plays the attacker and 127.0.0.2 the
# owner's new browser.
#   1. Guessing, 60 s from 127.0.0.1, with a 300-word list that holds the right password at
#      position 200, by three tools at once, each retrying a word until it has been checked:
#      curl over HTTP/1.1 (16 connections), curl over HTTP/2 (100 streams) and h2load (100
#      streams a word); then hydra's form module, which gives up on a 401. At most 10
#      passwords are checked (the login program's log lines) and none finds the password.
#      Meanwhile the owner logs in within 1 s: with the device cookie of an earlier login at
#      the attacker's own address, and as a new browser at another.
#   2. Slow clients: slowhttptest holds 200 slow connections from 127.0.0.1 to each port; the
#      owner at 127.0.0.2 is answered within 2 s on the HTTPS port and on the redirect port.
#   3. A logged-in flood: h2load, 32 connections x 100 streams of program POSTs. At most 32
#      programs run at once (lighttpd's children, sampled every 50 ms), the rest wait or get
#      503, and the owner is answered within 1 s after.
# The tools run at the lowest processor priority: an attacker's processor is not the device's,
# here they share two cores with the server. ATTACK_SECONDS shortens the guessing (default 60).
# Prints one "PASS name" or "FAIL name: why" line per check, and the figures measured.
set -uo pipefail
export LC_ALL=C

url=${HOST_URL:?run me through scripts/serve.sh --redirect-port N}
cert=${HOST_TLS_CERT:?}
state=${HOST_STATE:?}
lighttpd_pid=${HOST_LIGHTTPD_PID:?}
plain_port=${HOST_REDIRECT_PORT:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
authority=${url#https://}
authority=${authority%/}
login_url=$url/cgi-bin/login
log=$state/lighttpd.log
work=$(mktemp -d)
background=()
finish() {
  local pid
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; done
  wait
  rm -rf "$work"
}
trap finish EXIT
. "$here/verdicts.sh"
guess_seconds=${ATTACK_SECONDS:-60}

check_tools() {
  for tool in h2load hydra slowhttptest; do
    command -v "$tool" >/dev/null || fail "setup: $tool is present" "missing (scripts/install-deps.sh)"
  done
  [ "$failed" -eq 0 ] || exit 1
}

figure() { echo "   figure: $*"; }
# curl from an address: status, seconds and the Set-Cookie value of a cookie, on one line.
ask() {
  local from=$1
  shift
  curl -s -g --http1.1 --cacert "$cert" --max-time 10 --interface "$from" -o "$work/ask.body" \
    -D "$work/ask.head" -w '%{http_code} %{time_total}' "$@"
}
cookie_of() { tr -d '\r' <"$work/ask.head" | sed -n "s/^Set-Cookie: $1=\([^;]*\).*/\1/Ip" | head -n 1; }
# seconds below a bound (decimal)
under() { awk -v t="$1" -v b="$2" 'BEGIN { exit !(t < b) }'; }

user=surveyor
password=Rx-field-7731
body() { printf '{"name":"%s","password":"%s"}' "$user" "$1"; }
make_guesses() {
  for i in $(seq 1 300); do
    if [ "$i" -eq 200 ]; then echo "$password"; else printf 'guess-%03d-pw\n' "$i"; fi
  done >"$work/words"
}

# The owner sets the login (first use) and later logs in once from 127.0.0.1: that browser
# keeps its device cookie.
set_owner_login() {
  got=$(ask 127.0.0.1 -H "Origin: https://$authority" --data-binary "$(body "$password")" "$login_url")
  same "the owner sets the login" "${got%% *}" 200 "$got $(cat "$work/ask.body")"
  owner_session=$(cookie_of __Host-session)
  owner_device=$(cookie_of __Host-device)
  [ -n "$owner_device" ] || fail "the owner's browser has a device cookie" "none set"
}

# --- 1. Guessing. First hydra's form module, with a session cookie as its sign of success: it
# takes the first 401 for HTTP basic login and gives up (each of its tasks after one check);
# what is left of it then waits for ever, hence the timeout (its give-ups come within 15 s).
check_guessing() {
  checked_before=$(grep -c "login: wrong name or password: 127.0.0.1" "$log")
  port=${authority##*:}
  (cd "$work" && timeout 20 nice -n 19 hydra -I -l "$user" -P "$work/words" -t 4 -s "$port" -f 127.0.0.1 https-post-form \
    '/cgi-bin/login:{"name"\:"^USER^","password"\:"^PASS^"}:S=__Host-session') >"$work/hydra.out" 2>&1
  figure "hydra: $(grep -c 'the target is using HTTP auth' "$work/hydra.out") of its tasks gave up on a 401"

  # Then the three tools at once. Each writes one status line per answer into $work/TOOL.codes
  # and a line "found" into $work/TOOL.found if an answer let it in.
  deadline=$(($(date +%s) + guess_seconds))

  # The words not yet checked by a tool: all but those it got a 401 for.
  remaining() { grep -vxF -f "$work/$1.checked" "$work/words" 2>/dev/null || cat "$work/words"; }

  # A round sends every word not yet checked, one request each, as many at once as the tool's
  # options allow (curl's options other than the parallel ones hold for one request each).
  curl_rounds() {
    local tool=$1 version=$2 at_once=$3
    : >"$work/$tool.checked"
    while [ "$(date +%s)" -lt "$deadline" ] && [ ! -e "$work/$tool.found" ]; do
      remaining "$tool" | awk -v url="$login_url" -v user="$user" -v cert="$cert" -v version="$version" '{
        printf "url = \"%s\"\n%s\ncacert = \"%s\"\nmax-time = 20\nsilent\n", url, version, cert
        printf "header = \"Content-Type: application/json\"\n"
        printf "data = \"{\\\"name\\\":\\\"%s\\\",\\\"password\\\":\\\"%s\\\"}\"\n", user, $0
        printf "write-out = \"%%{http_code} %s\\n\"\noutput = \"/dev/null\"\nnext\n", $0 }' >"$work/$tool.config"
      nice -n 19 curl --parallel --parallel-immediate --parallel-max "$at_once" -K "$work/$tool.config" \
        >"$work/$tool.round" 2>/dev/null
      cut -d' ' -f1 "$work/$tool.round" >>"$work/$tool.codes"
      awk '$1 == 401 { print $2 }' "$work/$tool.round" >>"$work/$tool.checked"
      grep -q '^200 ' "$work/$tool.round" && echo found >"$work/$tool.found"
    done
  }

  h2load_words() {
    local word codes
    : >"$work/h2load.codes"
    while read -r -u 3 word; do
      while [ "$(date +%s)" -lt "$deadline" ]; do
        body "$word" >"$work/h2load.body"
        rm -f "$work/h2load.log"
        nice -n 19 h2load -n 100 -c 1 -m 100 -d "$work/h2load.body" -H "Content-Type: application/json" \
          --log-file="$work/h2load.log" "$login_url" >/dev/null 2>&1
        codes=$(cut -f2 "$work/h2load.log" 2>/dev/null)
        [ -n "$codes" ] && echo "$codes" >>"$work/h2load.codes"
        grep -qx 200 <<<"$codes" && { echo found >"$work/h2load.found"; return; }
        grep -qx 401 <<<"$codes" && break
      done
      [ "$(date +%s)" -lt "$deadline" ] || return
    done 3<"$work/words"
  }

  curl_rounds h1 http1.1 16 &
  background+=($!)
  curl_rounds h2 http2 100 &
  background+=($!)
  h2load_words &
  background+=($!)

  # The owner, twice during the attack: the browser with the device cookie at the attacker's own
  # address, and a new browser at another address.
  owner_logins=()
  for _ in 1 2; do
    sleep $(((guess_seconds / 3) - 5))
    got=$(ask 127.0.0.1 -H "Origin: https://$authority" -H "Cookie: __Host-device=$owner_device" \
      --data-binary "$(body "$password")" "$login_url")
    owner_logins+=("device cookie at 127.0.0.1: $got")
    got=$(ask 127.0.0.2 -H "Origin: https://$authority" --data-binary "$(body "$password")" "$login_url")
    owner_logins+=("new browser at 127.0.0.2: $got")
  done
  for entry in "${owner_logins[@]}"; do
    what=${entry%%: *}
    got=${entry#*: }
    if [ "${got%% *}" = 200 ] && under "${got#* }" 1; then
      pass "during the attack the owner logs in within 1 s, $what (${got#* } s)"
    else
      fail "during the attack the owner logs in within 1 s, $what" "status and seconds: $got"
    fi
  done
  wait "${background[@]}"
  background=()

  checked=$(($(grep -c "login: wrong name or password: 127.0.0.1" "$log") - checked_before))
  refused=$(grep -c "login: refused by the guessing limit: 127.0.0.1" "$log")
  for tool in h1 h2 h2load; do
    figure "$tool: answers $(sort "$work/$tool.codes" | uniq -c | awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
  done
  figure "checked from 127.0.0.1 in about $((guess_seconds + 1)) s, hydra's included (log lines): $checked; refused by the limit (log lines): $refused"
  if [ "$checked" -le 10 ]; then
    pass "in $guess_seconds s from one address at most 10 passwords are checked ($checked)"
  else
    fail "in $guess_seconds s from one address at most 10 passwords are checked" "$checked were"
  fi
  for tool in h1 h2 h2load; do
    if [ -e "$work/$tool.found" ]; then fail "$tool does not find the password" "it got a 200"
    else pass "$tool does not find the password"; fi
  done
  if grep -q 'the target is using HTTP auth' "$work/hydra.out" && ! grep -q "password: $password" "$work/hydra.out"; then
    pass "hydra's form module gives up on a 401 (\"the target is using HTTP auth\"): out of its reach"
  else
    fail "hydra's form module gives up on a 401" "$(tail -n 3 "$work/hydra.out" | tr '\n' '|')"
  fi
  if grep -q "$password" "$log"; then fail "no password in the error log" "the right one is there"
  else pass "no password in the error log"; fi
}

# --- 2. Slow clients on both ports.
check_slow_clients() {
  rss() { awk '/^VmRSS/ { print $2 }' "/proc/$lighttpd_pid/status"; }
  open_connections() { ss -Htn state established "( sport = :$1 )" | wc -l; }
  rss_before=$(rss)
  nice -n 19 slowhttptest -c 200 -H -i 10 -r 100 -l 30 -p 3 -u "$url" >"$work/slow-https.out" 2>&1 &
  background+=($!)
  nice -n 19 slowhttptest -c 200 -H -i 10 -r 100 -l 30 -p 3 -u "http://127.0.0.1:$plain_port/" >"$work/slow-plain.out" 2>&1 &
  background+=($!)
  ask 127.0.0.2 -H "Origin: https://$authority" --data-binary "$(body "$password")" "$login_url" >/dev/null
  owner_session=$(cookie_of __Host-session)
  for _ in $(seq 50); do
    [ "$(open_connections "$port")" -ge 200 ] && [ "$(open_connections "$plain_port")" -ge 200 ] && break
    sleep 0.2
  done
  held_https=$(open_connections "$port") held_plain=$(open_connections "$plain_port")
  figure "slow connections held: $held_https on the HTTPS port, $held_plain on the redirect port; lighttpd's memory ${rss_before} kB before, $(rss) kB with them"
  { [ "$held_https" -ge 200 ] && [ "$held_plain" -ge 200 ]; } ||
    fail "slowhttptest holds 200 connections to each port" "$held_https and $held_plain"
  # where | curl arguments | status
  requests=$(cat <<EOF
the page on the HTTPS port|$url|200
a program on the HTTPS port|-H Cookie:__Host-session=$owner_session $url/cgi-bin/stationmark?{}|200
the redirect port|http://127.0.0.1:$plain_port/|301
EOF
  )
  for _ in 1 2; do
    sleep 4
    while IFS='|' read -r -u 3 where arguments expected; do
      # shellcheck disable=SC2086  # the table's curl arguments, split into words on purpose
      got=$(ask 127.0.0.2 $arguments)
      if [ "${got%% *}" = "$expected" ] && under "${got#* }" 2; then
        pass "with 200 slow connections per port, the owner at 127.0.0.2 gets $where within 2 s (${got#* } s)"
      else
        fail "with 200 slow connections per port, the owner at 127.0.0.2 gets $where within 2 s" "$got"
      fi
    done 3<<<"$requests"
  done
  kill "${background[@]}" 2>/dev/null
  wait "${background[@]}" 2>/dev/null
  background=()
}

# --- 3. A logged-in flood of program requests.
check_flood() {
  ask 127.0.0.1 -H "Origin: https://$authority" -H "Cookie: __Host-device=$owner_device" \
    --data-binary "$(body "$password")" "$login_url" >/dev/null
  flood_session=$(cookie_of __Host-session)
  programs_now() {
    local pid count=0 children=()
    read -r -a children 2>/dev/null <"/proc/$lighttpd_pid/task/$lighttpd_pid/children" || true
    for pid in "${children[@]}"; do
      [ -r "/proc/$pid/comm" ] && count=$((count + 1))
    done
    echo "$count"
  }
  (
    while :; do programs_now; sleep 0.05; done
  ) >"$work/samples" &
  sampler=$!
  background+=("$sampler")
  paths=()
  for program in stationmark tunnex aerlist fillmeter aersignal credset; do
    paths+=("$url/cgi-bin/$program?{}")
  done
  # POSTs, as the page sends its changes: over HTTP/2 such a request's stage differs from a GET's.
  echo '{}' >"$work/flood.body"
  nice -n 19 h2load -n 3200 -c 32 -m 100 -d "$work/flood.body" -H "Cookie: __Host-session=$flood_session" \
    "${paths[@]}" >"$work/flood.out" 2>&1 &
  flood=$!
  background+=("$flood")
  sleep 1
  during=$(ask 127.0.0.2 -H "Cookie: __Host-session=$owner_session" "$url/cgi-bin/stationmark?{}")
  wait "$flood"
  after=$(ask 127.0.0.2 -H "Cookie: __Host-session=$owner_session" "$url/cgi-bin/stationmark?{}")
  kill "$sampler"
  wait "$sampler" 2>/dev/null
  background=()
  most=$(sort -n "$work/samples" | tail -n 1)
  figure "flood: $(grep -E '^(finished in|requests:|status codes:)' "$work/flood.out" | tr '\n' ';' | tr -s ' ')"
  figure "flood: programs at once, most of $(wc -l <"$work/samples") samples: $most; the owner during it: $during"
  if [ -n "$most" ] && [ "$most" -le 32 ]; then pass "under the flood at most 32 programs run at once ($most)"
  else fail "under the flood at most 32 programs run at once" "$most"; fi
  # A 503 before the request's body is sent ends its stream too; h2load counts some such answers
  # as errors. None may go unanswered.
  served=$(sed -n 's/^status codes: \([0-9]*\) 2xx.*/\1/p' "$work/flood.out")
  done_count=$(sed -n 's/^requests: .* \([0-9]*\) done.*/\1/p' "$work/flood.out")
  timeouts=$(sed -n 's/^requests: .* \([0-9]*\) timeout.*/\1/p' "$work/flood.out")
  if [ "${served:-0}" -gt 0 ] && [ "${done_count:-0}" -eq 3200 ] && [ "${timeouts:-1}" -eq 0 ]; then
    pass "the flood's requests are served or refused at once, none left waiting ($served served)"
  else
    fail "the flood's requests are served or refused at once" "$(grep -E '^(requests|status codes)' "$work/flood.out" | tr '\n' ' ')"
  fi
  if [ "${after%% *}" = 200 ] && under "${after#* }" 1; then
    pass "after the flood the owner is answered within 1 s (${after#* } s)"
  else
    fail "after the flood the owner is answered within 1 s" "$after"
  fi
}

main() {
  check_tools
  make_guesses
  set_owner_login
  check_guessing
  check_slow_clients
  check_flood
  [ "$failed" -eq 0 ]
}

main "$@"
