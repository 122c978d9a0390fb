#!/usr/bin/env bash
# Root and the programs write nothing through a link that the web server's user planted. Run
# inside scripts/serve.sh (its stand-in and installed tree; HOST_STATE set), it starts a
# lighttpd of its own as the device runs it: started as root, workers and programs as www-data,
# the sessions in a directory www-data owns, the key and certificate in one only root writes.
# As www-data it plants links at every name those writers use, to files elsewhere, then runs
# the writers (tls-cert.sh as root; the login program through requests, guard.lua, the sweep)
# and checks that no file elsewhere changed and each link was refused or replaced, never
# followed. Prints one "PASS name" or "FAIL name: why" line per check.
set -uo pipefail
export LC_ALL=C

state=${HOST_STATE:?run me through scripts/serve.sh}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
conf_dir=$state/root/etc/lighttpd
www=$state/root/www
work=$(mktemp -d)
chmod 755 "$work"
lighttpd_pid=
trap '[ -z "$lighttpd_pid" ] || kill -TERM "$lighttpd_pid" 2>/dev/null; rm -rf "$work"' EXIT
. "$here/verdicts.sh"

as_www() { setpriv --reuid=www-data --regid=www-data --clear-groups -- "$@"; }

# Files elsewhere that a followed link would change: one only root writes, one www-data writes
# (what a program as www-data could be made to overwrite), and one that reads as a live
# session (of another name) whose idle time is due for a refresh, so a guard that followed a
# link and took it for the session would write it.
mkdir -m 755 "$work/elsewhere"
now=$(date +%s)
session_line() { printf '%020d %020d %010d %s %s\n' "$@"; }
session_line $((now + 840)) $((now + 3600)) 900 0123456789abcdef \
  "$(printf elsewhere | sha256sum | cut -c1-64)" >"$work/elsewhere/session-like"
echo "root's own" >"$work/elsewhere/root-only"
echo "www-data's own" >"$work/elsewhere/www-writable"
chown www-data "$work/elsewhere/www-writable" "$work/elsewhere/session-like"
victims=("$work/elsewhere/root-only" "$work/elsewhere/www-writable" "$work/elsewhere/session-like")
snapshot() { for file in "${victims[@]}"; do stat -c '%n %s %Y %h' "$file"; sha256sum <"$file"; done; }
before=$(snapshot)
# One change is reported once: the next check compares with what is there now.
unchanged() {
  local now
  now=$(snapshot)
  same "$1: no file elsewhere changed" "$now" "$before" "$(diff <(echo "$before") <(echo "$now") | tr '\n' '|')"
  before=$now
}
# A link at NAME in DIR, as www-data, to the next victim in turn.
turn=0
plant() {
  local target=${victims[$((turn % 3))]}
  turn=$((turn + 1))
  as_www ln -sfn "$target" "$1/$2" 2>/dev/null
}
is_link_to_victim() { [ -L "$1" ] && case $(readlink "$1") in "$work/elsewhere/"*) return 0 ;; esac; return 1; }

# --- The key and certificate: www-data cannot plant anything in their directory.
check_tls_dir() {
  tls=$work/tls
  mkdir -m 700 "$tls"
  for name in key.pem cert.pem .tls-cert.AAAAAA; do
    if plant "$tls" "$name"; then fail "www-data cannot plant $name in the TLS directory" "it could"; else
      pass "www-data cannot plant $name in the TLS directory"; fi
  done
  # Links that were there all the same (put by root, or left from an older layout) are replaced.
  ln -s "$work/elsewhere/root-only" "$tls/key.pem"
  ln -s "$work/elsewhere/www-writable" "$tls/cert.pem"
  status=0
  HTTP_TLS_KEY=$tls/key.pem HTTP_TLS_CERT=$tls/cert.pem HTTP_ADDR=127.0.0.1 sh "$conf_dir/tls-cert.sh" 2>"$work/err" ||
    status=$?
  if [ "$status" -eq 10 ] && [ -f "$tls/key.pem" ] && [ ! -L "$tls/key.pem" ] && [ -f "$tls/cert.pem" ] &&
     [ ! -L "$tls/cert.pem" ]; then
    pass "tls-cert.sh replaces links at the key and the certificate with files"; else
    fail "tls-cert.sh replaces links at the key and the certificate with files" "status $status: $(cat "$work/err")"; fi
  unchanged "tls-cert.sh"
}

# --- The sessions' directory, www-data's, and a lighttpd that runs the programs as www-data.
check_sessions_dir() {
  sessions=$work/sessions
  mkdir -m 700 "$sessions"
  chown www-data:www-data "$sessions"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  WWW_ROOT=$www HTTP_ADDR=127.0.0.1 HTTP_PORT=$port HTTP_SESSION_DIR=$sessions HTTP_TLS_CERT=$tls/cert.pem \
    HTTP_TLS_KEY=$tls/key.pem HTTP_RUN_AS=www-data lighttpd -D -f "$conf_dir/lighttpd.conf" >"$work/lighttpd.log" 2>&1 &
  lighttpd_pid=$!
  url=https://127.0.0.1:$port
  for _ in $(seq 50); do
    curl -sk -o /dev/null --max-time 1 "$url/" && break
    sleep 0.1
  done
  if ! curl -sk -o /dev/null --max-time 2 "$url/"; then
    fail "lighttpd as www-data with the login on" "$(tail -n 5 "$work/lighttpd.log")"
    exit 1
  fi
  request() {
    curl -sk -g --http1.1 --max-time 20 -o "$work/body" -D "$work/head" -w '%{http_code}' "$@"
  }
  login() { request --data-binary "$1" "$url/cgi-bin/login"; }
  cookie() { sed -n 's/^Set-Cookie: __Host-session=\([^;]*\);.*/\1/Ip' "$work/head" | tr -d '\r'; }
  sweep() {
    as_www env LOGIN_SESSION_DIR="$sessions" LOGIN_SESSION_IDLE_S=900 LOGIN_SESSION_MAX_S=43200 \
      "$www/cgi-bin/login" --sweep >/dev/null 2>&1
  }

  # The first login, set while nothing is planted, so the attempts below are counted ones.
  got=$(login '{"name":"surveyor","password":"first-Pass-1"}')
  same "first use sets the login" "$got" 200 "status $got, $(head -c 200 "$work/body")"

  # Each fixed name the login program writes, with a link there: the request is refused or the
  # link replaced, and whatever it pointed to is left alone. The temporaries' names are random
  # (O_EXCL|O_NOFOLLOW), so links at a spread of such names stand for them.
  for name in guesses device-key; do
    rm -rf "${sessions:?}"/* "$sessions"/.tmp-* 2>/dev/null
    plant "$sessions" "$name"
    for suffix in AAAAAAAAAAAA ____________ ------------; do plant "$sessions" ".tmp-$suffix"; done
    got=$(login '{"name":"surveyor","password":"wrong-pass-1"}')
    if is_link_to_victim "$sessions/$name" && [ "$got" = 503 ]; then
      pass "a link at $name: the login refuses (503)"
    elif [ ! -L "$sessions/$name" ] && [ -f "$sessions/$name" ]; then
      pass "a link at $name: the login replaced it (status $got)"
    else
      fail "a link at $name: refused or replaced" "status $got, $(ls -l "$sessions/$name" 2>&1)"
    fi
    unchanged "a link at $name"
  done

  # A session whose file www-data turned into a link: guard.lua neither admits it nor refreshes
  # the file it points to, whether one elsewhere that reads as a live session due for its
  # refresh or another live session's own file; and the sweep, logout and the login's ending of
  # other sessions remove the link, not the file.
  rm -rf "${sessions:?}"/* "$sessions"/.tmp-* 2>/dev/null
  session_path() { echo "$sessions/$(printf %s "$1" | sha256sum | cut -c1-64)"; }
  got=$(login '{"name":"surveyor","password":"first-Pass-1"}')
  token=$(cookie)
  got_other=$(login '{"name":"surveyor","password":"first-Pass-1"}')
  other=$(cookie)
  if [ "$got" = 200 ] && [ -n "$token" ] && [ "$got_other" = 200 ] && [ -n "$other" ]; then
    pass "a login opens a session"
    file=$(session_path "$token")
    other_file=$(session_path "$other")
    same "the session's file is where the design puts it" "$([ -f "$file" ] && echo file)" file
    as_www ln -sfn "$work/elsewhere/session-like" "$file"
    got=$(request -H "Cookie: __Host-session=$token" "$url/cgi-bin/stationmark?{}")
    same "a session file turned into a link to a session-like file is not admitted" "$got" 401
    unchanged "guard with a session file linked elsewhere"
    # The other session's idle expiry, due for a refresh: a guard that took it for this session
    # would write it.
    tag=$(cut -d' ' -f4 "$other_file")
    now=$(date +%s)
    session_line $((now + 840)) $((now + 3600)) 900 "$tag" "${other_file##*/}" >"$other_file"
    other_before=$(stat -c '%s %Y %h' "$other_file"; sha256sum <"$other_file")
    as_www ln -sfn "$other_file" "$file"
    got=$(request -H "Cookie: __Host-session=$token" "$url/cgi-bin/stationmark?{}")
    same "a session file turned into a link to another live session's file is not admitted" "$got" 401
    same "... and the other session's file is unchanged" "$(stat -c '%s %Y %h' "$other_file"; sha256sum <"$other_file")" \
      "$other_before"
    got=$(request -H "Cookie: __Host-session=$other" "$url/cgi-bin/stationmark?{}")
    same "... which still admits its own session" "$got" 200
    got=$(request -H "Cookie: __Host-session=$token" --data-binary '{"logout":true}' "$url/cgi-bin/login")
    if [ ! -e "$file" ] && [ ! -L "$file" ] && [ -f "$other_file" ] && [ ! -L "$other_file" ]; then
      pass "logout removes the link, not the file it points to (status $got)"; else
      fail "logout removes the link, not the file it points to" "status $got, $(ls -l "$sessions")"; fi
    unchanged "logout"
    for name in "$(printf '%064d' 0)" "$(printf '%064d' 1 | tr 0 f)"; do plant "$sessions" "$name"; done
    sweep
    left=$(find "$sessions" -maxdepth 1 -type l | wc -l)
    same "the sweep removes links named as sessions" "$left" 0 "$(ls -l "$sessions")"
    unchanged "the sweep"
  else
    fail "a login opens a session" "status $got, $(head -c 200 "$work/body")"
  fi
}

main() {
  check_tls_dir
  check_sessions_dir
  [ "$failed" -eq 0 ]
}

main "$@"
