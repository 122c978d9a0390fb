#!/usr/bin/env bash
# The shipped configuration through lighttpd, run inside scripts/serve.sh with its defaults and
# --redirect-port (fresh records: the device's first-use state, no login anywhere). Login on,
# HTTPS, plain HTTP only redirecting; first use through the login program, the session it
# opens, what guard.lua admits with it and without, logout, a changed login, and the storage
# of the sessions gone. Prints one "PASS name" or "FAIL name: why" line per check.
#
#   login_tls_checks.sh                  the checks above
#   login_tls_checks.sh expiry IDLE MAX  a session's end, under serve.sh --session-idle IDLE
#                                        --session-max MAX --login-as surveyor:first-Päss1
#
# HOST_CLIENT_ADDR: the address the web server sees this host's requests come from (default
# 127.0.0.1; the emulated device sees its gateway's).
set -uo pipefail
export LC_ALL=C

url=${HOST_URL:?run me through scripts/serve.sh --redirect-port N}
cert=${HOST_TLS_CERT:?}
state=${HOST_STATE:?}
sessions=${HOST_SESSION_DIR:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
authority=${url#https://}
authority=${authority%/}
client=${HOST_CLIENT_ADDR:-127.0.0.1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/verdicts.sh"

# Status of one request over HTTPS, trusting only the certificate lighttpd made; the header
# block lands in $work/head (CR removed), the body in $work/body. HTTP/1.1: curl 7.88 loses an
# HTTP/2 answer that comes before the body it is still sending (a 401).
status() {
  rm -f "$work/head.raw"
  curl -s -g --http1.1 --cacert "$cert" --max-time 20 -o "$work/body" -D "$work/head.raw" \
    -w '%{http_code}' "$@"
  tr -d '\r' <"$work/head.raw" >"$work/head" 2>/dev/null
}

expect() {
  local name=$1 expected=$2 got
  shift 2
  got=$(status "$@")
  same "$name" "$got" "$expected" "status $got, body $(head -c 200 "$work/body")"
}

location() { sed -n 's/^Location: //Ip' "$work/head"; }
# The value a Set-Cookie line of the last answer gives the cookie.
set_cookie() { sed -n "s/^Set-Cookie: $1=\([^;]*\).*/\1/Ip" "$work/head" | head -n 1; }
session_file() { printf '%s' "$1" | sha256sum | cut -c1-64; }
with_session() { printf 'Cookie: __Host-session=%s' "$1"; }

# Logs in (POST /cgi-bin/login) and prints the session's token; empty when none was given.
log_in() {
  local got
  got=$(status -H "Origin: https://$authority" --data-binary "{\"name\":\"$1\",\"password\":\"$2\"}" \
    "$url/cgi-bin/login")
  [ "$got" = 200 ] && set_cookie __Host-session
}

# --- a session's end under small limits (run.sh's second and third login steps).
check_expiry() {
  if [ "${1:-}" = expiry ]; then
    idle=${2:?} max=${3:?}
    started=$(date +%s)
    token=$(log_in surveyor first-Päss1)
    file=$sessions/$(session_file "$token")
    if [ -n "$token" ] && read -r idle_at absolute_at idle_s _ <"$file"; then
      limit=$((idle < max ? idle : max))
      same "the session's file holds the idle limit (HTTP_SESSION_MAX where that is shorter)" \
        "$((10#$idle_s))" "$limit"
      ends=$((10#$idle_at))
      if [ "$ends" -ge $((started + limit)) ] && [ "$ends" -le $((started + limit + 2)) ] &&
         [ "$((10#$absolute_at))" -ge $((started + max)) ] && [ "$((10#$absolute_at))" -le $((started + max + 2)) ]; then
        pass "the session ends after min(IDLE, MAX) = $limit s unused, after MAX = $max s at the latest"
      else
        fail "the session's expiries follow the settings" "started $started: $(cat "$file")"
      fi
      expect "the new session is served" 200 -H "$(with_session "$token")" "$url/cgi-bin/stationmark?{}"
      # Only the clock passes: guard.lua compares the expiries with it on every request.
      while [ "$(date +%s)" -le "$ends" ]; do sleep 0.2; done
      sleep 1
      expect "after $limit s the session is refused" 401 -H "$(with_session "$token")" "$url/cgi-bin/stationmark?{}"
      expect "the login program tells it has ended" 200 -H "$(with_session "$token")" --data-binary '{}' \
        "$url/cgi-bin/login"
      same "... session false" "$(cat "$work/body")" '{ "firstUse": false, "session": false, "Res": 0 }'
      if [ -e "$file" ]; then fail "the ended session's file is swept by the login program" "still there"
      else pass "the ended session's file is swept by the login program"; fi
    else
      fail "log in under HTTP_SESSION_IDLE=$idle HTTP_SESSION_MAX=$max" "no session: $(head -c 200 "$work/body")"
    fi
    [ "$failed" -eq 0 ]
    exit
  fi
}

# --- The settings: one that cannot be honoured stops lighttpd from starting, never serves open.
check_settings() {
  # environment | why it is refused
  refusals=$(cat <<EOF
HTTP_SESSION_DIR= HTTP_TLS_CERT=/c.pem HTTP_TLS_KEY=/k.pem|the login on without a session directory
HTTP_SESSION_DIR=sessions HTTP_TLS_CERT=/c.pem HTTP_TLS_KEY=/k.pem|a relative session directory
HTTP_SESSION_DIR=/run/a"b HTTP_TLS_CERT=/c.pem HTTP_TLS_KEY=/k.pem|a session directory that cannot be quoted
HTTP_SESSION_DIR=/s HTTP_SESSION_IDLE=0 HTTP_TLS_CERT=/c.pem HTTP_TLS_KEY=/k.pem|an idle limit of 0 s
HTTP_SESSION_DIR=/s HTTP_SESSION_IDLE=15m HTTP_TLS_CERT=/c.pem HTTP_TLS_KEY=/k.pem|an idle limit that is no number
HTTP_SESSION_DIR=/s HTTP_SESSION_MAX=-1 HTTP_TLS_CERT=/c.pem HTTP_TLS_KEY=/k.pem|a negative absolute limit
HTTP_SESSION_DIR=/s HTTP_SESSION_MAX=1000000000 HTTP_TLS_CERT=/c.pem HTTP_TLS_KEY=/k.pem|an absolute limit wider than the file's field
HTTP_SESSION_DIR=/s HTTP_TLS_CERT= HTTP_TLS_KEY=|the login on without TLS
HTTP_LOGIN=yes HTTP_SESSION_DIR=/s HTTP_TLS_CERT=/c.pem HTTP_TLS_KEY=/k.pem|HTTP_LOGIN neither on nor off
HTTP_LOGIN=off HTTP_REDIRECT_PORT=80|a redirect without TLS
EOF
  )
  while IFS='|' read -r -u 3 environment why; do
    # shellcheck disable=SC2086  # the table's environment, split into words on purpose
    if (cd "$root/deploy" && env -u HTTP_LOGIN -u HTTP_REDIRECT_PORT -u HTTP_SESSION_IDLE -u HTTP_SESSION_MAX \
        HTTP_ADDR=127.0.0.1 $environment sh lighttpd-optional.sh >/dev/null 2>&1); then
      fail "refused at start: $why" "the configuration was made"
    else
      pass "refused at start: $why"
    fi
  done 3<<<"$refusals"
  off=$(cd "$root/deploy" && env -u HTTP_TLS_CERT -u HTTP_TLS_KEY -u HTTP_REDIRECT_PORT HTTP_LOGIN=off \
    HTTP_SESSION_DIR=/s sh lighttpd-optional.sh)
  if grep -qxF 'setenv.add-environment = ( "LOGIN" => "off" )' <<<"$off" && ! grep -q LOGIN_SESSION <<<"$off"; then
    pass "the login off: the programs are told LOGIN=off and get no session directory"
  else
    fail "the login off: the programs are told LOGIN=off" "$(grep -i environment <<<"$off")"
  fi
}

# --- HTTPS only; plain HTTP only redirects.
check_redirects() {
  code=$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' "http://$authority/")
  same "the HTTPS port speaks no plain HTTP" "$code" 000
  plain=http://127.0.0.1:${HOST_REDIRECT_PORT:?}
  for path in / "/cgi-bin/stationmark?{}" /cgi-bin/login /.well-known/security.txt; do
    got=$(curl -s -g -o /dev/null -D "$work/head.raw" --max-time 10 -w '%{http_code}' "$plain$path")
    tr -d '\r' <"$work/head.raw" >"$work/head"
    same "plain HTTP $path only redirects to HTTPS" "$got $(location)" "301 https://$authority$path"
  done
  got=$(curl -s -o "$work/body" --max-time 10 -w '%{http_code}' \
    --data-binary '{"name":"surveyor","password":"over-plain-http"}' "$plain/cgi-bin/login")
  same "a plain-HTTP login is redirected, not served" "$got $(wc -c <"$work/body")" "301 0"
}

# --- First use: no login is stored, and the login program says so.
check_first_use() {
  expect "first use: the login program answers" 200 --data-binary '{}' "$url/cgi-bin/login"
  same "first use: firstUse true, no session" "$(cat "$work/body")" '{ "firstUse": true, "session": false, "Res": 0 }'
  for path in / /index.html /app.js /chart.js /style.css /limits.js; do
    expect "first use: the page's $path is served without a session" 200 "$url$path"
  done
  expect "first use: security.txt is served without a session" 200 "$url/.well-known/security.txt"
  if grep -q '^Contact: ' "$work/body"; then pass "security.txt names a contact"; else
    fail "security.txt names a contact" "$(head -c 200 "$work/body")"; fi
  for path in /first-use/ /first-use/credset /first-use/index.html /nothing-here /cgi-bin/../app.js/x; do
    expect "first use: $path is refused" 403 --path-as-is --data-binary '{}' "$url$path"
  done
  # No program but the login runs without a session, whatever else the request carries; the
  # refusal names no scheme a browser would prompt for.
  for program in $("$root/scripts/list-programs.sh" | grep -vx login); do
    expect "first use: $program without a session: 401" 401 --data-binary '{}' "$url/cgi-bin/$program"
    same "... with an empty body" "$(wc -c <"$work/body")" 0
  done
  same "the refusal's scheme is Session, never Basic" "$(grep -i '^WWW-Authenticate:' "$work/head")" \
    'WWW-Authenticate: Session realm="GNSS receiver"'
  for login in admin:admin admin: root:root user:password; do
    expect "first use: basic login $login opens nothing" 401 -u "$login" --data-binary '{}' "$url/cgi-bin/tunnex"
  done
  # Claims that must set nothing: another site's page, a login in a URL, rules broken.
  # curl arguments | status
  claims=$(cat <<EOF
-H Origin:http://203.0.113.7 --data-binary {"name":"attacker","password":"attacker-pw"}|403
-H Sec-Fetch-Site:cross-site --data-binary {"name":"attacker","password":"attacker-pw"}|403
-G --data-urlencode {"name":"attacker","password":"attacker-pw"}|403
--data-binary {"name":"attacker","password":"short"}|400
--data-binary {"name":"at:tacker","password":"attacker-pw"}|400
--data-binary {"name":"","password":"attacker-pw"}|400
--data-binary {"name":"attacker","password":"seventeen-bytes-x"}|400
EOF
  )
  while IFS='|' read -r -u 3 arguments expected; do
    # shellcheck disable=SC2086  # the table's curl arguments, split into words on purpose
    expect "first use: claim $arguments: $expected" "$expected" $arguments "$url/cgi-bin/login"
  done 3<<<"$claims"
  status --data-binary '{}' "$url/cgi-bin/login" >/dev/null
  same "the refused claims set no login" "$(cat "$work/body")" '{ "firstUse": true, "session": false, "Res": 0 }'

  # The first login, from the page: a session and a device cookie, as the design gives them.
  token=$(log_in surveyor first-Päss1)
  same "first use: the page sets the login" "$(cat "$work/body")" '{ "Res": 0 }'
  device=$(set_cookie __Host-device)
  if [[ $token =~ ^[A-Za-z0-9_-]{43}$ ]] &&
     grep -qxF "Set-Cookie: __Host-session=$token; Secure; HttpOnly; SameSite=Strict; Path=/" "$work/head"; then
    pass "the session cookie: 43 base64url characters, Secure, HttpOnly, SameSite=Strict, no Max-Age"
  else
    fail "the session cookie" "$(grep -i '^Set-Cookie' "$work/head" | tr '\n' '|')"
  fi
  if [[ $device =~ ^[A-Za-z0-9_-]{43}$ ]] && grep -q "^Set-Cookie: __Host-device=$device; Secure; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000$" "$work/head"; then
    pass "the device cookie: 43 characters, kept a year"
  else
    fail "the device cookie" "$(grep -i '^Set-Cookie' "$work/head" | tr '\n' '|')"
  fi
  file=$sessions/$(session_file "$token")
  if [ -f "$file" ] && [ "$(stat -c %a "$file")" = 600 ] &&
     [ "$(wc -c <"$file")" = 135 ] && grep -Eqx "[0-9]{20} [0-9]{20} [0-9]{10} [0-9a-f]{16} ${file##*/}" "$file" &&
     ! grep -rqF "$token" "$sessions"; then
    pass "the session's file is named by the token's SHA-256 (mode 600, one line naming the file), the token is stored nowhere"
  else
    # shellcheck disable=SC2012  # a listing for a person to read in the failure, not parsed
    fail "the session's file" "$(ls -l "$sessions" | tr '\n' '|')"
  fi
  expect "with the session: a program is served" 200 -H "$(with_session "$token")" "$url/cgi-bin/stationmark?{}"
  same "... its answer" "$(cat "$work/body")" '{ "id": "" }'
  expect "the login program sees the session" 200 -H "$(with_session "$token")" --data-binary '{}' "$url/cgi-bin/login"
  same "... firstUse false, session true" "$(cat "$work/body")" '{ "firstUse": false, "session": true, "Res": 0 }'
  expect "after first use, a second claim is a wrong login" 401 --data-binary '{"name":"attacker","password":"attacker-pw"}' \
    "$url/cgi-bin/login"
  same "... answered as the design gives it" "$(cat "$work/body") $(grep -i '^WWW-Authenticate:' "$work/head")" \
    '{ "Res": -1 } WWW-Authenticate: Session realm="GNSS receiver"'
  if grep -q "login: .*$client" "$state/lighttpd.log" && ! grep -q 'attacker-pw' "$state/lighttpd.log"; then
    pass "a failed login is logged with the client's address, never its password"
  else
    fail "a failed login is logged with the client's address" "$(grep 'login:' "$state/lighttpd.log" | tail -n 3 | tr '\n' '|')"
  fi
  expect "security.txt without a session after first use" 200 "$url/.well-known/security.txt"
  expect "the page without a session after first use" 200 "$url/"
}

# --- What guard.lua admits. Cookies that name no live session: each gets 401.
check_guard() {
  # what | Cookie header
  forms=$(cat <<EOF
no cookie|
a token one character short|__Host-session=${token:1}
a token one character long|__Host-session=${token}A
a token with a character outside base64url|__Host-session=${token:1}.
the session's file name as the token|__Host-session=$(session_file "$token")
a well-formed token of no session|__Host-session=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | cut -c1-43)
the device cookie as the session|__Host-session=$device
the token under another name|session=$token
the token without the __Host- prefix|Session=$token
EOF
  )
  while IFS='|' read -r -u 3 what header; do
    expect "refused: $what" 401 ${header:+-H "Cookie: $header"} "$url/cgi-bin/stationmark?{}"
  done 3<<<"$forms"
  expect "served: the session among other cookies" 200 -H "Cookie: theme=dark; __Host-session=$token; x=1" \
    "$url/cgi-bin/stationmark?{}"

  # Session files written by hand in the file's form: guard.lua reads each one on each request.
  # The tag is the login's own (the login program sweeps files with another). The line ends with
  # the file's own name; @name@ stands for the name of the file it is written to, @NAME@ for that
  # name in upper case.
  tag=$(cut -d' ' -f4 "$file")
  now=$(date +%s)
  line() { printf '%020d %020d %010d %s %s\n' "$1" "$2" "$3" "${4:-$tag}" "${5:-@name@}"; }
  # what | the file's bytes (printf %b) or "fifo" or "dir" | status
  planted=$(cat <<EOF
a live session|$(line $((now + 600)) $((now + 3600)) 900)\n|200
a live session of another name (the logged-in one's)|$(line $((now + 600)) $((now + 3600)) 900 "" "${file##*/}")\n|401
its own name in upper case|$(line $((now + 600)) $((now + 3600)) 900 "" @NAME@)\n|401
no name (a line of four fields)|$(printf '%020d %020d %010d %s' $((now + 600)) $((now + 3600)) 900 "$tag")\n|401
an idle expiry passed|$(line $((now - 1)) $((now + 3600)) 900)\n|401
an absolute expiry passed|$(line $((now + 600)) $((now - 1)) 900)\n|401
a line one digit short|$(line $((now + 600)) $((now + 3600)) 900 | cut -c2-)\n|401
no line end|$(line $((now + 600)) $((now + 3600)) 900)|401
a tag in upper case|$(line $((now + 600)) $((now + 3600)) 900 "${tag^^}")\n|401
two lines|$(line $((now + 600)) $((now + 3600)) 900)\n\n|401
an empty file||401
a pipe|fifo|401
a directory|dir|401
EOF
  )
  while IFS='|' read -r -u 3 what content expected; do
    fake=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | cut -c1-43)
    name=$(session_file "$fake")
    path=$sessions/$name
    content=${content//@name@/$name}
    content=${content//@NAME@/${name^^}}
    case $content in
      fifo) mkfifo -m 600 "$path" ;;
      dir) mkdir -m 700 "$path" ;;
      *) printf '%b' "$content" >"$path" ;;
    esac
    expect "a session file by hand: $what: $expected" "$expected" -H "$(with_session "$fake")" "$url/cgi-bin/stationmark?{}"
    rm -rf "$path"
  done 3<<<"$planted"
  expect "lighttpd still answers after the pipe" 200 "$url/style.css"

  # The idle expiry moves on with use when it was set more than 30 s ago, never past the absolute
  # one; set more recently, the file is left alone.
  # what | idle expiry | absolute expiry | idle seconds | idle expiry after one request
  now=$(date +%s)
  refreshes=$(cat <<EOF
set 40 s ago|$((now + 860))|$((now + 3600))|900|$((now + 900))
set 20 s ago|$((now + 880))|$((now + 3600))|900|$((now + 880))
capped by the absolute expiry|$((now + 100))|$((now + 300))|900|$((now + 300))
EOF
  )
  while IFS='|' read -r -u 3 what idle_at absolute_at idle_s after; do
    fake=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | cut -c1-43)
    path=$sessions/$(session_file "$fake")
    line "$idle_at" "$absolute_at" "$idle_s" "" "${path##*/}" >"$path"
    status -H "$(with_session "$fake")" "$url/cgi-bin/stationmark?{}" >/dev/null
    got=$(cut -d' ' -f1 "$path")
    got=$((10#$got))
    # The clock may have moved on since the table was written, and lighttpd's reads its second
    # once per second.
    if [ "$got" -ge $((after - 1)) ] && [ "$got" -le $((after + 3)) ] && [ "$(wc -c <"$path")" = 135 ]; then
      pass "the idle expiry, $what: $got"
    else
      fail "the idle expiry, $what" "$(cat "$path"), wanted about $after"
    fi
    rm -f "$path"
  done 3<<<"$refreshes"
}

# --- With a session, the refusals of other sites still hold (a browser sends the cookie with
# any request a page of another site makes it send, unless SameSite stops it).
check_other_sites() {
  cookie=$(with_session "$token")
  snapshot() {
    local program
    for program in tunnex stationmark aerlist; do
      status -H "$cookie" --data-binary '{}' "$url/cgi-bin/$program" >/dev/null
      cat "$work/body"
      echo
    done
  }
  before=$(snapshot)
  expect "with a session: a POST from a page at a bare address: 403" 403 -H "$cookie" \
    -H "Origin: http://203.0.113.7" --data-binary '{"id":"CROSS"}' "$url/cgi-bin/stationmark"
  expect "with a session: a POST from the device's other scheme: 403" 403 -H "$cookie" \
    -H "Origin: http://$authority" --data-binary '{"id":"CROSS"}' "$url/cgi-bin/stationmark"
  expect "with a session: a cross-site marked request: 403" 403 -H "$cookie" -H "Sec-Fetch-Site: cross-site" \
    "$url/cgi-bin/stationmark?{\"id\":\"CROSS\"}"
  expect "with a session: aerkind's GET query: 403" 403 -H "$cookie" "$url/cgi-bin/aerkind?WIPED"
  same "with a session: the refused requests changed nothing" "$(snapshot)" "$before"
  expect "with a session: the page's own POST is served" 200 -H "$cookie" -H "Origin: https://$authority" \
    --data-binary '{"id":"OWN"}' "$url/cgi-bin/stationmark"
  expect "foreign Host: 403 before any session" 403 -H "Host: attacker.example" -H "$cookie" "$url/"
}

# --- A session's file deleted (as the sweep or a logout does) is refused at once: no cache.
check_deleted_session() {
  second=$(log_in surveyor first-Päss1)
  expect "a second session is served" 200 -H "$(with_session "$second")" "$url/cgi-bin/stationmark?{}"
  rm -f "$sessions/$(session_file "$second")"
  expect "its file deleted, the very next request is refused" 401 -H "$(with_session "$second")" "$url/cgi-bin/stationmark?{}"

  # Logout ends the session it is sent with, and only that one.
  third=$(log_in surveyor first-Päss1)
  expect "logout" 200 -H "$(with_session "$third")" -H "Origin: https://$authority" --data-binary '{"logout":true}' \
    "$url/cgi-bin/login"
  same "logout clears the cookie" "$(grep -i '^Set-Cookie: __Host-session=;' "$work/head" | grep -c 'Max-Age=0')" 1 \
    "$(grep -i '^Set-Cookie' "$work/head")"
  expect "after logout the session is refused" 401 -H "$(with_session "$third")" "$url/cgi-bin/stationmark?{}"
  if [ ! -e "$sessions/$(session_file "$third")" ]; then pass "after logout its file is gone"; else
    fail "after logout its file is gone" "still there"; fi
  expect "another session outlives that logout" 200 -H "$cookie" "$url/cgi-bin/stationmark?{}"

  # credset changes the login and ends every other session; the caller's own goes on.
  other=$(log_in surveyor first-Päss1)
  expect "credset changes the login" 200 -H "$cookie" \
    --data-binary '{"name":"field-crew","newPass":"n3w-Päss-2","oldPass":"first-Päss1"}' "$url/cgi-bin/credset"
  expect "the session that changed it goes on" 200 -H "$cookie" "$url/cgi-bin/credset?{}"
  same "... credset answers the new name" "$(cat "$work/body")" '{ "name": "field-crew", "Res": 0 }'
  expect "another session of the old login has ended" 401 -H "$(with_session "$other")" "$url/cgi-bin/stationmark?{}"
  if [ -n "$(log_in field-crew n3w-Päss-2)" ]; then pass "the new login opens a session"; else
    fail "the new login opens a session" "$(head -c 200 "$work/body")"; fi
  expect "the old login is refused" 401 -H "Origin: https://$authority" \
    --data-binary '{"name":"surveyor","password":"first-Päss1"}' "$url/cgi-bin/login"
}

# --- No credential is shipped or documented: the installed tree, the docs and the scripts.
check_no_credential() {
  found=$(grep -rnIiE 'admin[:/ ]+admin|(default|initial|factory) (user|password|login|credential)s? *(is|:|=) *[^ ]' \
    "$state/root" "$root/docs" "$root/README.md" "$root/scripts" "$root/deploy" "$root/web" 2>/dev/null | head -n 3)
  same "no default credential in the package, docs or scripts" "$found" ""
}

# --- The sessions' storage gone (the tmpfs not mounted, the directory missing): closed. The
# login program says why, once, in the error log; guard.lua finds no session.
check_storage_gone() {
  umount "$sessions" && rmdir "$sessions"
  lines_before=$(grep -c 'login: session storage' "$state/lighttpd.log")
  expect "storage gone: a login is refused with 503" 503 -H "Origin: https://$authority" \
    --data-binary '{"name":"field-crew","password":"n3w-Päss-2"}' "$url/cgi-bin/login"
  same "... its answer" "$(cat "$work/body")" '{ "Res": -1 }'
  same "... one line in the error log" "$(($(grep -c 'login: session storage' "$state/lighttpd.log") - lines_before))" 1 \
    "$(grep 'login:' "$state/lighttpd.log" | tail -n 2 | tr '\n' '|')"
  expect "storage gone: the session that was live is refused" 401 -H "$cookie" "$url/cgi-bin/stationmark?{}"
  expect "storage gone: the page itself is still served" 200 "$url/"
  expect "storage gone: security.txt is still served" 200 "$url/.well-known/security.txt"
  mkdir -p "$sessions" && mount -t tmpfs -o mode=0700 tmpfs "$sessions"
}

main() {
  check_expiry "$@"
  check_settings
  check_redirects
  check_first_use
  check_guard
  check_other_sites
  check_deleted_session
  check_no_credential
  check_storage_gone
  [ "$failed" -eq 0 ]
}

main "$@"
