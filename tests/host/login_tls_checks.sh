#!/usr/bin/env bash
# The shipped configuration through lighttpd, run inside scripts/serve.sh with its defaults and
# --redirect-port (fresh records: the device's first-use state, no login anywhere). Login on,
# HTTPS with the key lighttpd's start made, plain HTTP only redirecting; first use, the login
# it sets, and the refusals that hold with it. Prints one "PASS name" or "FAIL name: why" line
# per check. HOST_CLIENT_ADDR: the address the web server sees this host's requests come from
# (default 127.0.0.1; the emulated device sees its gateway's).
set -uo pipefail
export LC_ALL=C

url=${HOST_URL:?run me through scripts/serve.sh --redirect-port N}
cert=${HOST_TLS_CERT:?}
state=${HOST_STATE:?}
plain_port=${HOST_REDIRECT_PORT:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
authority=${url#https://}
authority=${authority%/}
user_file=$state/lighttpd.user
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/verdicts.sh"

# Status of one request over HTTPS, trusting only the certificate lighttpd made. HTTP/1.1:
# curl 7.88 loses an HTTP/2 answer that comes before the body it is still sending (a 401).
status() {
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
fingerprint() { openssl x509 -noout -fingerprint -sha256; }

# A plain client's view of what attacks could change (the login itself is the user file).
snapshot() {
  local program
  for program in tunnex stationmark aerlist; do
    status -u "$1" --data-binary '{}' "$url/cgi-bin/$program" >/dev/null
    cat "$work/body"
    echo
  done
}

# --- TLS: made at the first start, one key per install; plain HTTP only redirects.
served=$(openssl s_client -connect "$authority" </dev/null 2>/dev/null | fingerprint)
named=$(fingerprint <"$cert")
same "the certificate served is the one made in the state folder" "${named:+$served}" "$named" \
  "served '$served', made '$named'"
same "the key is readable by its owner only" "$(stat -c %a "$state/tls/key.pem")" 600
mkdir -p "$work/other"
(cd "$root/deploy" && HTTP_LOGIN=off HTTP_TLS_CERT=$work/other/cert.pem HTTP_TLS_KEY=$work/other/key.pem \
  sh lighttpd-optional.sh >/dev/null)
other=$(fingerprint <"$work/other/cert.pem" 2>/dev/null)
if [ -n "$other" ] && [ "$other" != "$named" ] &&
   ! cmp -s "$work/other/key.pem" "$state/tls/key.pem"; then
  pass "a second install makes a key and certificate of its own"
else
  fail "a second install makes a key and certificate of its own" "'$other' against '$named'"
fi
# A login setting that cannot be honoured stops lighttpd from starting, never serves open.
# environment | why it is refused
refusals=$(cat <<EOF
HTTP_USER_FILE= HTTP_TLS_CERT=$work/r/c.pem HTTP_TLS_KEY=$work/r/k.pem|the login on without a user file
HTTP_USER_FILE=$work/r/u HTTP_TLS_CERT= HTTP_TLS_KEY=|the login on without TLS
HTTP_LOGIN=yes HTTP_USER_FILE=$work/r/u HTTP_TLS_CERT=$work/r/c.pem HTTP_TLS_KEY=$work/r/k.pem|HTTP_LOGIN neither on nor off
HTTP_LOGIN=off HTTP_REDIRECT_PORT=80|a redirect without TLS
EOF
)
while IFS='|' read -r -u 3 environment why; do
  # shellcheck disable=SC2086
  if (cd "$root/deploy" && env -u HTTP_LOGIN -u HTTP_REDIRECT_PORT HTTP_ADDR=127.0.0.1 $environment \
      sh lighttpd-optional.sh >/dev/null 2>&1); then
    fail "refused at start: $why" "the configuration was made"
  else
    pass "refused at start: $why"
  fi
done 3<<<"$refusals"

code=$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' "http://$authority/")
same "the HTTPS port speaks no plain HTTP" "$code" 000
plain=http://127.0.0.1:$plain_port
for path in / "/cgi-bin/stationmark?{}" /first-use/; do
  got=$(curl -s -g -o /dev/null -D "$work/head.raw" --max-time 10 -w '%{http_code}' "$plain$path")
  tr -d '\r' <"$work/head.raw" >"$work/head"
  same "plain HTTP $path only redirects to HTTPS" "$got $(location)" "301 https://$authority$path"
done
got=$(curl -s -o "$work/body" --max-time 10 -w '%{http_code}' --data-binary '{"id":"PLAIN"}' \
  "$plain/cgi-bin/stationmark")
same "a plain-HTTP POST is redirected, not served" "$got $(wc -c <"$work/body")" "301 0"

# --- First use: no login exists, so only the first-use page and its path to credset answer.
same "a fresh install's user file holds no login" "$(wc -c <"$user_file")" 0
expect "first use: the page is sent to the first-use page" 302 "$url/"
same "first use: to /first-use/" "$(location)" /first-use/
expect "first use: /index.html too" 302 "$url/index.html"
for path in /first-use/ /first-use/first-use.js /first-use/first-use.css; do
  expect "first use: $path is served" 200 "$url$path"
done
for path in /app.js /style.css /nothing-here /first-use/../app.js /first-use/%2e%2e/app.js \
  /first-use/credset/x /first-use/nothing-here; do
  expect "first use: $path is refused" 403 --path-as-is "$url$path"
done
for program in $("$root/scripts/list-programs.sh"); do
  expect "first use: $program is refused" 403 --data-binary '{}' "$url/cgi-bin/$program"
done
expect "first use: GET of the first-use credset is refused" 403 "$url/first-use/credset?{}"
# No credential a fresh install could be known by: no login is asked for, so none is taken.
for login in admin:admin admin: root:root user:password; do
  expect "first use: login $login opens nothing" 403 -u "$login" --data-binary '{}' "$url/cgi-bin/tunnex"
done
# Another site's page cannot claim the device through the visitor's browser.
claim='{"name":"attacker","newPass":"attacker-pw","oldPass":""}'
expect "first use: a claim from a page at a bare address is refused" 403 \
  -H "Origin: http://203.0.113.7" --data-binary "$claim" "$url/first-use/credset"
expect "first use: a claim from a cross-site page is refused" 403 \
  -H "Sec-Fetch-Site: cross-site" --data-binary "$claim" "$url/first-use/credset"
same "the refused claims set no login" "$(wc -c <"$user_file")" 0

expect "first use: the page sets the login" 200 -H "Origin: https://$authority" \
  --data-binary '{"name":"surveyor","newPass":"first-Päss1","oldPass":""}' "$url/first-use/credset"
same "first use: credset takes it" "$(cat "$work/body")" '{ "Res": 0 }'
for _ in $(seq 50); do
  [ -s "$user_file" ] && break
  sleep 0.1
done
if grep -Eqx 'surveyor:\$y\$[./A-Za-z0-9]+\$[./A-Za-z0-9]+\$[./A-Za-z0-9]+' "$user_file" &&
   ! grep -q 'first-Päss1' "$user_file"; then
  pass "the daemon writes the login as a yescrypt hash"
else
  fail "the daemon writes the login as a yescrypt hash" "$(head -c 200 "$user_file")"
fi

# --- With a login: first use is over, and every path asks for it.
expect "after first use the first-use page is sent to the page" 302 "$url/first-use/"
same "after first use: to /" "$(location)" /
expect "after first use a second claim is refused" 403 --data-binary "$claim" "$url/first-use/credset"
for path in / /app.js /cgi-bin/credset "/cgi-bin/stationmark?{\"id\":\"NO-LOGIN\"}"; do
  expect "$path without login: 401" 401 "$url$path"
done
same "the login asked for is basic, realm GNSS receiver" \
  "$(grep -c '^WWW-Authenticate: Basic realm="GNSS receiver"' "$work/head")" 1 "$(tr '\n' '|' <"$work/head")"
expect "wrong password: 401" 401 -u surveyor:wrong-pass "$url/cgi-bin/credset"
expect "unknown user: 401" 401 -u nobody:first-Päss1 "$url/cgi-bin/credset"
expect "the login's hash is no password: 401" 401 -u "surveyor:$(cut -d: -f2 "$user_file")" "$url/cgi-bin/credset"
if grep -q "password doesn't match for /cgi-bin/credset username: surveyor IP: ${HOST_CLIENT_ADDR:-127.0.0.1}" \
  "$state/lighttpd.log"; then
  pass "a failed login is logged with the client's address"
else
  fail "a failed login is logged with the client's address" "$(tail -n 3 "$state/lighttpd.log" | tr '\n' '|')"
fi
expect "stationmark query with login" 200 -u surveyor:first-Päss1 "$url/cgi-bin/stationmark?{}"
same "the change without login ran nothing" "$(cat "$work/body")" '{ "id": "" }'

# The refusals hold for a logged-in browser, which sends the login with any site's request.
login=surveyor:first-Päss1
before=$(snapshot "$login")
expect "with login: a POST from a page at a bare address: 403" 403 -u "$login" \
  -H "Origin: http://203.0.113.7" --data-binary '{"id":"CROSS"}' "$url/cgi-bin/stationmark"
expect "with login: a POST from the device's other scheme: 403" 403 -u "$login" \
  -H "Origin: http://$authority" --data-binary '{"id":"CROSS"}' "$url/cgi-bin/stationmark"
expect "with login: a cross-site marked request: 403" 403 -u "$login" -H "Sec-Fetch-Site: cross-site" \
  "$url/cgi-bin/stationmark?{\"id\":\"CROSS\"}"
expect "with login: aerkind's GET query: 403" 403 -u "$login" "$url/cgi-bin/aerkind?WIPED"
same "with login: the refused requests changed nothing" "$(snapshot "$login")" "$before"
expect "with login: the page's own POST is served" 200 -u "$login" -H "Origin: https://$authority" \
  --data-binary '{"id":"OWN"}' "$url/cgi-bin/stationmark"
expect "foreign Host: 403 before any login" 403 -H "Host: attacker.example" "$url/"

# credset changes the login in the record; the daemon (here its stand-in) rewrites the user file.
expect "credset changes the login" 200 -u "$login" \
  --data-binary '{"name":"field-crew","newPass":"n3w-Päss-2","oldPass":"first-Päss1"}' "$url/cgi-bin/credset"
for _ in $(seq 50); do
  grep -q '^field-crew:' "$user_file" && break
  sleep 0.1
done
expect "the new login is taken" 200 -u 'field-crew:n3w-Päss-2' "$url/cgi-bin/credset"
same "credset answers the new name" "$(cat "$work/body")" '{ "name": "field-crew", "Res": 0 }'
expect "the old login is refused" 401 -u "$login" "$url/cgi-bin/credset"

# --- No credential is shipped or documented: the installed tree, the docs and the scripts.
found=$(grep -rnIiE 'admin[:/ ]+admin|(default|initial|factory) (user|password|login|credential)s? *(is|:|=) *[^ ]' \
  "$state/root" "$root/docs" "$root/README.md" "$root/scripts" "$root/deploy" "$root/web" 2>/dev/null | head -n 3)
same "no default credential in the package, docs or scripts" "$found" ""

[ "$failed" -eq 0 ]
