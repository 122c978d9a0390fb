#!/usr/bin/env bash
# The session login on the emulated device as shipped, through its forwarded ports, on a fresh
# boot (first use) with short session limits: run by run.sh at the clock now and past 2038.
# Two networks reach the device (boot.sh --second), so it sees two client addresses: the
# attacker's (HOST_URL, 10.0.2.2) and the owner's new browser (OWNER_URL, 10.0.3.2).
#   - lighttpd's clock (its Date header, the clock guard.lua compares the sessions' times with)
#     reads the device's year;
#   - first use opens a session; a program answers with it, 401 without;
#   - guessing from one address with curl, over HTTP/1.1 (16 connections) and HTTP/2 (100
#     streams): a few checks and then only refusals (429, Retry-After), the right password
#     in the list never found; meanwhile the owner logs in with the device cookie at the
#     attacker's address and with a new browser at another address, each within OWNER_S;
#   - slow clients (slowhttptest, 200 connections) on the HTTPS port: the owner at the other
#     address is answered on the HTTPS port and on the redirect port within 2 s;
#   - expiry: a session left unused ends after SESSION_IDLE and the sweep deletes its file
#     within 30 s more (our own 64-bit-time code); one kept in use lives past SESSION_IDLE and
#     ends at SESSION_MAX; the web server closes an idle connection at its read timeout.
# Prints "PASS name", "FAIL name: why" and "FIGURE name: value" lines.
#
#   HOST_URL, OWNER_URL (https://127.0.0.1:PORT/), HOST_REDIRECT_PORT, OWNER_REDIRECT_PORT,
#   DEVICE_SHARE (the share: cmd runs a command on the device), DEVICE_YEAR, SESSION_IDLE,
#   SESSION_MAX, LOGIN_SINCE (the uptime of the boot's start, from $SECONDS), OWNER_S
set -uo pipefail
export LC_ALL=C

url=${HOST_URL:?} owner_url=${OWNER_URL:?} share=${DEVICE_SHARE:?}
plain_port=${HOST_REDIRECT_PORT:?} owner_plain_port=${OWNER_REDIRECT_PORT:?}
year=${DEVICE_YEAR:?} idle=${SESSION_IDLE:?} max=${SESSION_MAX:?} owner_s=${OWNER_S:-1}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=../host/verdicts.sh
. "$here/../host/verdicts.sh"
figure() { echo "FIGURE $1: $2"; }

# The device's certificate is self-signed and, past 2038, dated by a 32-bit openssl: not
# verified here (tls_checks.sh and login_tls_checks.sh check it on the host).
request() {
  curl -sk -g --max-time 20 -o "$work/body" -D "$work/head.raw" \
    -w '%{http_code} %{time_total} %{http_version}' "$@"
  tr -d '\r' <"$work/head.raw" >"$work/head" 2>/dev/null
}
header() { sed -n "s/^$1: //Ip" "$work/head" | head -n1; }
cookie_of() { sed -n "s/^set-cookie: $1=\([A-Za-z0-9_-]\{43\}\);.*/\1/Ip" "$work/head" | head -n1; }
login_body() { printf '{"name":"%s","password":"%s"}' "$1" "$2"; }
# Runs a command on the device (init.sh's loop) and prints its output.
on_device() {
  rm -f "$share/cmd.out"
  printf '%s\n' "$1" >"$share/cmd.tmp" && mv "$share/cmd.tmp" "$share/cmd"
  for _ in $(seq 150); do
    [ -e "$share/cmd.out" ] && { cat "$share/cmd.out"; return 0; }
    sleep 0.2
  done
  return 1
}
session_file() { printf %s "$1" | sha256sum | cut -d' ' -f1; }
elapsed() { echo $((SECONDS - since)); }

user=owner
password=owner-pass-1
# --- lighttpd's clock and first use.
check_clock() {
  got=$(request "${url}")
  date=$(header Date)
  same "lighttpd's clock reads the device's year (Date: $date)" "$(echo "$date" | awk '{ print $4 }')" "$year"
}

# HTTPS only on the HTTPS port; the plain port only redirects, to the HTTPS port by number.
check_plain_port() {
  got=$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "http://${url#https://}")
  same "the HTTPS port speaks no plain HTTP" "$got" 000
  authority=${url#https://}
  authority=${authority%/}
  for path in / "/cgi-bin/fillmeter?{}"; do
    got=$(request "http://127.0.0.1:$plain_port$path")
    same "plain HTTP $path only redirects to HTTPS" "${got%% *} $(header Location) $(wc -c <"$work/body")" \
      "301 https://$authority$path 0"
  done
}

# First use opens a session, named by its token's hash; a program answers with it, 401 without.
check_first_use() {
  got=$(request --data-binary '{}' "${url}cgi-bin/login")
  same "first use: the login program says so" "${got%% *} $(tr -d ' \n' <"$work/body")" \
    '200 {"firstUse":true,"session":false,"Res":0}'
  since=$SECONDS
  got=$(request --data-binary "$(login_body "$user" "$password")" "${url}cgi-bin/login")
  kept=$(cookie_of __Host-session)
  same "first use sets the login and opens a session" "${got%% *} ${kept:+session}" "200 session" \
    "$got $(tr '\n' '|' <"$work/head")"
  got=$(request --data-binary "$(login_body "$user" "$password")" "${owner_url}cgi-bin/login")
  unused=$(cookie_of __Host-session) device_cookie=$(cookie_of __Host-device)
  unused_since=$SECONDS
  same "a login opens another session and gives a device cookie" \
    "${got%% *} ${unused:+session} ${device_cookie:+device}" "200 session device"
  # Names by the shell's glob: past 2038 busybox's ls (32-bit time) cannot stat these files.
  # shellcheck disable=SC2016  # the device's shell expands it, not this one
  sessions='for f in /run/session/*; do echo "${f##*/}"; done'
  same "the session's file is named by its token's SHA-256" \
    "$(on_device "$sessions" | grep -cxF -e "$(session_file "$kept")" -e "$(session_file "${unused:-none}")")" 2
  got=$(request -H "Cookie: __Host-session=$kept" "${url}cgi-bin/fillmeter?{}")
  same "a program answers with the session" "${got%% *}" 200 "$got $(head -c 200 "$work/body")"
  got=$(request "${url}cgi-bin/fillmeter?{}")
  same "a program without a session: 401, no basic login" "${got%% *} $(header WWW-Authenticate)" \
    '401 Session realm="GNSS receiver"'
}

# --- In the background: the kept session in use every 10 s from the owner's address (its idle
# time refreshed), and two connections that send nothing, one to each port.
start_background_clients() {
  (
    while [ "$(elapsed)" -le $((max + 12)) ]; do
      code=$(curl -sk -g --max-time 20 -o /dev/null -w '%{http_code}' \
        -H "Cookie: __Host-session=$kept" "${owner_url}cgi-bin/fillmeter?{}")
      echo "$(elapsed) $code"
      sleep 5
    done
  ) >"$work/kept" &
  pids+=($!)
  python3 - "${url#https://}" "$plain_port" >"$work/idle" <<'EOF' &
import socket, sys, threading, time
host, port = sys.argv[1].rstrip("/").rsplit(":", 1)
def hold(name, port):
    s = socket.create_connection(("127.0.0.1", int(port)))
    start = time.monotonic()
    s.settimeout(300)
    try:
        s.recv(1)
    except OSError:
        pass
    print(name, "%.1f" % (time.monotonic() - start), flush=True)
threads = [threading.Thread(target=hold, args=a) for a in (("https", port), ("plain", sys.argv[2]))]
for t in threads: t.start()
for t in threads: t.join()
EOF
  pids+=($!)
}

# --- Guessing: a list of wrong passwords with the right one at position 100.
guess_list() {
  local count=$1 i
  for i in $(seq "$count"); do
    if [ "$i" = 100 ]; then
      printf '%s\n' "$password"
    else
      printf 'guess-%04d-pw\n' "$i"
    fi
  done
}
# curl's config: one POST a block, blocks apart by "next" (a last "next" would be a transfer
# without a URL, whose error ends them all); prints "CODE VERSION [RETRY-AFTER] ERROR" a line.
guess_config() {
  local target=$1 version=$2 count=$3 word separator=
  while read -r word; do
    printf '%surl = "%scgi-bin/login"\ndata = "%s"\n%s\ninsecure\nmax-time = 30\noutput = "/dev/null"\n' \
      "$separator" "$target" "$(login_body "$user" "$word" | sed 's/"/\\"/g')" "http$version"
    printf 'write-out = "%%{http_code} %%{http_version} [%%header{retry-after}] %%{errormsg}\\n"\n'
    separator=$'next\n'
  done < <(guess_list "$count")
}
# Runs a guessing run: NAME TARGET VERSION COUNT CURL-OPTIONS... A refusal is the login's
# (429) or the web server's cap on programs in flight (503); either says when to come back.
guess() {
  local name=$1 target=$2 version=$3 count=$4 started checks refused capped found lost others retry
  local out=$work/guesses-$version
  shift 4
  guess_config "$target" "$version" "$count" >"$out.config"
  started=$SECONDS
  curl -s --parallel "$@" --config "$out.config" >"$out" 2>/dev/null
  checks=$(grep -c '^401 ' "$out")
  refused=$(grep -c '^429 ' "$out")
  capped=$(grep -c '^503 ' "$out")
  found=$(grep -c '^200 ' "$out")
  lost=$(grep -c '^000 ' "$out")
  others=$((count - checks - refused - capped - found - lost))
  retry=$(grep -cE '^(429|503) [0-9.]+ \[[1-9][0-9]*\]' "$out")
  figure "guessing, $name" "$count guesses in $((SECONDS - started)) s: $checks checked (401), $refused refused (429), $capped capped (503), $found right, $lost unanswered, $others other"
  [ "$lost" = 0 ] || figure "guessing, $name: why unanswered" \
    "$(sed -n 's/^000 [^]]*\] //p' "$out" | sort | uniq -c | sort -rn | head -3 | tr -s ' ' | tr '\n' ';')"
  same "guessing, $name: at most 10 checked, the right password not found" \
    "$([ "$checks" -le 10 ] && [ "$found" = 0 ] && [ "$others" = 0 ] && echo yes)" yes \
    "$checks checked, $found right, $others other answers: $(grep -Ev '^(000|401|429|503) ' "$out" | cut -c1-40 | sort | uniq -c | head -3 | tr '\n' '|')"
  same "guessing, $name: every refusal says when to come back" "$retry" "$((refused + capped))"
  same "guessing, $name: spoken over HTTP/$version" \
    "$(grep -v '^000 ' "$out" | cut -d' ' -f2 | sort -u | tr '\n' ' ')" "$version "
}

# The owner while the attacker's address is blocked: with the device cookie at that address,
# and a new browser at another address. NAME URL [CURL-OPTIONS...]
owner_login() {
  local name=$1 target=$2 got time
  shift 2
  got=$(request "$@" --data-binary "$(login_body "$user" "$password")" "${target}cgi-bin/login")
  time=${got#* }
  time=${time%% *}
  figure "owner's login, $name" "${got%% *} in $time s"
  same "owner's login, $name: answered within $owner_s s" \
    "${got%% *} $(awk -v t="$time" -v s="$owner_s" 'BEGIN { print (t <= s) ? "in time" : "late" }')" \
    "200 in time" "$got"
}

# Guessing over HTTP/1.1 and HTTP/2, the owner's logins between the runs.
check_guessing() {
  guess "HTTP/1.1, 16 connections" "$url" 1.1 150 --parallel-max 16
  owner_login "device cookie at the attacker's address" "$url" -H "Cookie: __Host-device=$device_cookie"
  owner_login "new browser at another address" "$owner_url"
  # HTTP/2 from the other address now (its key fresh again after the owner's login there).
  guess "HTTP/2, 100 streams" "$owner_url" 2 150 --parallel-max 100
  owner_login "device cookie at the HTTP/2 attacker's address" "$owner_url" \
    -H "Cookie: __Host-device=$device_cookie"
  log=$(cat "$share"/lighttpd-*.log 2>/dev/null)
  for address in 10.0.2.2 10.0.3.2; do
    same "the error log names the guesses' address $address" \
      "$(grep -c "$address" <<<"$log" | awk '{ print ($1 > 0) ? "yes" : "no" }')" yes
  done
}

# --- Slow clients on the HTTPS port from the attacker's network; the owner at the other.
check_slow_clients() {
  if command -v slowhttptest >/dev/null; then
    slowhttptest -c 200 -H -i 10 -r 100 -l 30 -u "${url}" -p 3 >"$work/slow.out" 2>&1 &
    slow=$!
    pids+=("$slow")
    # While it opens its connections (each a TLS handshake the emulated processor computes),
    # then once it holds all 200.
    sleep 2
    got=$(request -H "Cookie: __Host-session=$kept" "${owner_url}cgi-bin/fillmeter?{}")
    figure "slow clients: the owner's program request while they connect" "${got%% *} in $(cut -d' ' -f2 <<<"$got") s"
    held() { sed 's/\x1b\[[0-9;]*m//g' "$work/slow.out" | awk '$1 == "connected:" && $2 > most { most = $2 } END { print most + 0 }'; }
    for _ in $(seq 40); do
      [ "$(held)" -lt 200 ] || break
      sleep 0.5
    done
    for port in https plain; do
      if [ $port = https ]; then
        got=$(request -H "Cookie: __Host-session=$kept" "${owner_url}cgi-bin/fillmeter?{}")
        want=200
      else
        got=$(request "http://127.0.0.1:$owner_plain_port/")
        want=301
      fi
      time=$(cut -d' ' -f2 <<<"$got")
      figure "slow clients: the owner on the $port port while $(held) are held" "${got%% *} in $time s"
      same "slow clients: the owner is answered on the $port port within 2 s" \
        "${got%% *} $(awk -v t="$time" 'BEGIN { print (t <= 2) ? "in time" : "late" }')" "$want in time" "$got"
    done
    wait "$slow" 2>/dev/null
    figure "slow clients: the most connections slowhttptest held at once" "$(held) of 200"
  else
    fail "slow clients" "slowhttptest is missing (scripts/install-deps.sh device)"
  fi
}

# --- Expiry: the unused session is refused after SESSION_IDLE and swept within 30 s more; the
# kept one is refused after SESSION_MAX. (A request to a live session would refresh it: the
# unused one is asked only once its time is surely up, to the second.)
check_unused_session_expiry() {
  while [ $((SECONDS - unused_since)) -le $((idle + 1)) ]; do sleep 1; done
  got=$(request -H "Cookie: __Host-session=$unused" "${url}cgi-bin/fillmeter?{}")
  same "a session unused for ${idle} s is refused ($((SECONDS - unused_since)) s after its login)" "${got%% *}" 401
  name=$(session_file "$unused")
  swept=
  while [ "$(elapsed)" -le $((idle + 45)) ]; do
    listing=$(on_device "$sessions")
    if grep -qx guesses <<<"$listing" && ! grep -qx "$name" <<<"$listing"; then
      swept=$(elapsed)
      break
    fi
    sleep 3
  done
  figure "the sweep deleted the unused session's file" "${swept:-not} ${swept:+s after the first login}"
  same "the sweep deletes the unused session's file within 30 s of its expiry" \
    "$([ -n "$swept" ] && [ "$swept" -le $((idle + 35)) ] && echo yes)" yes "$(tr '\n' ' ' <<<"$listing")"
}

# The kept session, in use all along: alive past SESSION_IDLE, refused after SESSION_MAX.
check_kept_session() {
  while [ "$(elapsed)" -le $((max + 10)) ]; do sleep 1; done
  wait "${pids[0]}" 2>/dev/null
  alive=$(awk -v idle="$idle" -v max="$max" '$1 > idle + 2 && $1 < max - 2 && $2 == 200 { n++ } END { print n + 0 }' "$work/kept")
  ended=$(awk -v max="$max" '$1 > max + 1 { print $2 }' "$work/kept" | sort -u | tr '\n' ' ')
  figure "the session kept in use (seconds after login, status)" "$(tr '\n' ',' <"$work/kept")"
  same "a session in use lives past ${idle} s" "$([ "$alive" -gt 0 ] && echo yes)" yes
  same "a session in use ends at ${max} s" "$ended" "401 "
}

report_idle_connections() {
  wait "${pids[1]}" 2>/dev/null
  while read -r port seconds; do
    figure "an idle connection to the $port port was closed after" "$seconds s"
  done <"$work/idle"
}

main() {
  check_clock
  check_plain_port
  check_first_use
  start_background_clients
  check_guessing
  check_slow_clients
  check_unused_session_expiry
  check_kept_session
  report_idle_connections
  exit "$((failed > 0))"
}

main "$@"
