#!/usr/bin/env bash
# The host's defences through lighttpd, run inside scripts/serve.sh --names receiver.test
# (fresh records): requests that name another host or that a browser marks as made by another
# site are refused before any program runs, and the same requests from the page itself or from a
# plain client still work; the answers carry the headers that keep them out of caches and frames.
# Prints one "PASS name" or "FAIL name: why" line per check.
set -uo pipefail -o noglob # the tables' words become curl arguments as they stand
export LC_ALL=C

url=${HOST_URL:?run me through scripts/serve.sh}
authority=${url#http://}
authority=${authority%/}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/verdicts.sh"
list_programs=$(dirname "${BASH_SOURCE[0]}")/../../scripts/list-programs.sh

# Status of one request; the header block lands in $work/head (CR removed).
status() {
  curl -s --path-as-is -g --max-time 20 -o "$work/body" -D "$work/head.raw" -w '%{http_code}' "$@"
  tr -d '\r' <"$work/head.raw" >"$work/head" 2>/dev/null
}

# What the records and the list hold, as a plain client reads them from every program (the
# stand-in is quiet: nothing moves by itself).
snapshot() {
  local program
  for program in $("$list_programs"); do
    curl -s -g --max-time 20 "$url/cgi-bin/$program?{}"
    echo
  done
}

# A known antenna list to lose.
plant_list() {
  printf 'HELIX 2-BAND\nCHOKE-RING B3\n' >"$work/antennas.txt"
  curl -s --max-time 20 -o /dev/null -F "file=@$work/antennas.txt" "$url/cgi-bin/aerkind"
}

# The three attacks a page of another site made a browser send, as the browser sends them:
# a form POST in text/plain whose one field spells JSON, a no-cors fetch, and an image.
form_body='{"RN":"attacker.example","authtoken":"ATTACKER","region":3,"x":"=y"}'
attacks=(
  "form POST to tunnex|-X POST -H Content-Type:text/plain --data-binary $form_body $url/cgi-bin/tunnex"
  "no-cors fetch to ddns|-X POST -H Content-Type:text/plain;charset=UTF-8 --data-binary {\"RN\":\"x\",\"SP\":\"attacker.example\",\"username\":\"a\",\"password\":\"b\"} $url/cgi-bin/ddns"
  "image GET of aerkind|$url/cgi-bin/aerkind?WIPED"
)

# Every attack from every origin of a list (one "who | curl -H arguments" per line): the verdict,
# the status that must come, the list.
every_attack() {
  local verdict=$1 expected=$2 origin headers attack want name
  while IFS='|' read -r -u 3 origin headers; do
    for attack in "${attacks[@]}"; do
      # No GET changes the list, whoever sends it: aerkind's query is refused from anyone.
      want=$expected name=$verdict
      [[ $attack != image* ]] || { want=403 name=refused; }
      # shellcheck disable=SC2086  # the table's curl arguments, split into words on purpose
      same "${attack%%|*}, $origin: $name" "$(status $headers ${attack#*|})" "$want"
    done
  done 3<<<"$3"
}

# Who the request says it comes from (curl -H arguments) | status: every way a browser marks
# another site, and a marking of the page itself that still names a foreign origin.
check_refused_origins() {
  refused_origins=$(cat <<EOF
cross-site|-H Sec-Fetch-Site:cross-site -H Origin:http://127.0.0.2:9000
same-site (another port of the device's address)|-H Sec-Fetch-Site:same-site -H Origin:http://127.0.0.1:9000
unknown marking|-H Sec-Fetch-Site:elsewhere
no marking, foreign Origin|-H Origin:http://attacker.example
no marking, Origin that only begins with a device name|-H Origin:http://receiver.test.attacker.example
no marking, Origin null (sandboxed page)|-H Origin:null
no marking, Origin of a page at a bare address|-H Origin:http://203.0.113.7
no marking, Origin of another address of the device|-H Origin:http://192.0.2.1
no marking, Origin of another listed name|-H Origin:http://receiver.test:${authority#*:}
no marking, Origin of another port|-H Origin:http://127.0.0.1:9
no marking, Origin with the other scheme|-H Origin:https://$authority
no marking, Origin with a path|-H Origin:http://$authority/
page's own marking, foreign Origin|-H Sec-Fetch-Site:same-origin -H Origin:http://attacker.example
EOF
  )

  before=$(snapshot)
  every_attack refused 403 "$refused_origins"
  after=$(snapshot)
  same "refused requests changed nothing" "$after" "$before" "$(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')"
}

# DNS rebinding: Host names the attacker's domain. A change by GET, so a program that ran shows.
check_rebinding() {
  rebind="$url/cgi-bin/tunnex?{\"RN\":\"rebound\",\"authtoken\":\"REBOUND\",\"region\":1}"
  hosts=$(cat <<EOF
another domain|attacker.example:${authority#*:}|403
a name that begins with a listed one|receiver.test.attacker.example|403
a name that holds a listed one|receiverxtest|403
a name that begins with an address|127.0.0.1.attacker.example|403
EOF
  )
  while IFS='|' read -r -u 3 name host expected; do
    got=$(status -H "Host: $host" "$rebind")
    same "Host $name: $expected" "$got" "$expected"
    same "Host $name, the page: $expected" "$(status -H "Host: $host" "$url/")" "$expected"
  done 3<<<"$hosts"
  after=$(snapshot)
  same "foreign Host ran no program" "$after" "$before" "records changed"
}

# The device's own names, each with and without a port.
check_own_names() {
  for host in "$authority" "127.0.0.1" "192.0.2.7:8080" "[::1]:${authority#*:}" "localhost" \
    "LocalHost:${authority#*:}" "receiver.test" "receiver.test:${authority#*:}"; do
    same "Host $host: 200" "$(status -H "Host: $host" "$url/cgi-bin/tunnex")" 200
  done
  same "HTTP/1.0 without Host: 200" "$(status --http1.0 -H "Host:" "$url/")" 200
}

# The page's own requests, a typed URL and plain clients: the attacks' requests go through.
check_allowed_origins() {
  allowed_origins=$(cat <<EOF
the page itself|-H Sec-Fetch-Site:same-origin -H Origin:http://$authority
the page without marking (plain HTTP at a LAN address)|-H Origin:http://$authority
the page reached by a listed name|-H Sec-Fetch-Site:same-origin -H Host:receiver.test:${authority#*:} -H Origin:http://receiver.test:${authority#*:}
the page at a bare address, without marking|-H Host:192.0.2.1 -H Origin:http://192.0.2.1
the page at a name in other case, default port|-H Host:Receiver.Test:80 -H Origin:http://receiver.test
a typed URL|-H Sec-Fetch-Site:none
a plain client|
EOF
  )
  every_attack served 200 "$allowed_origins"
  after=$(snapshot)
  # aerkind itself takes no GET: served or not, the image leaves the list.
  if grep -q '"authtoken": "ATTACKER"' <<<"$after" && grep -q '"SP": "attacker.example"' <<<"$after" &&
     grep -q '"data": \[ "HELIX 2-BAND", "CHOKE-RING B3" \]' <<<"$after"; then
    pass "served requests took effect, and no GET changed the list"
  else
    fail "served requests took effect, and no GET changed the list" "$(tr '\n' ' ' <<<"$after")"
  fi
}

# A link or an image to any program, with a change as its query: the browser sends the
# query percent-encoded ('"' and "'" as %22 and %27, as chromium and firefox do), so no GET or
# HEAD a browser can be made to send changes a record or the list, whatever the host passes.
check_get_changes() {
  # program | the change as JSON
  changes=$(cat <<'EOF'
tunnex|{"key":null}
tunnex|{'RN':'linked','authtoken':'LINKED','region':1}
ddns|{"key":null}
portvia|{"RN":"linked","authtoken":"LINKED"}
ins|{"enable":0,"mode":1,"initSV":9}
credset|{"name":"linked","newPass":"linked-pw","oldPass":""}
stationmark|{"id":"LINKED"}
aerkind|WIPED
EOF
  )
  # The programs that change nothing get a query all the same.
  changes+=$'\n'$("$list_programs" | grep -vxF -f <("$list_programs" --settings) | sed 's/$/|{"any":1}/')
  before=$(snapshot)
  while IFS='|' read -r -u 3 program change; do
    encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="{}:,[]"))' "$change")
    status "$url/cgi-bin/$program?$encoded" >/dev/null
    status --head "$url/cgi-bin/$program?$encoded" >/dev/null
  done 3<<<"$changes"
  after=$(snapshot)
  same "a browser's GET and HEAD with a change to each of the ten change nothing" "$after" "$before" \
    "$(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')"
}

# Headers: the programs' answers are never cached or sniffed, and nothing is framed or leaks
check_headers() {
  # its address to other sites. path | header line the answer must carry
  headers=$(cat <<'EOF'
/cgi-bin/ddns|Cache-Control: no-store
/cgi-bin/ddns|X-Content-Type-Options: nosniff
/cgi-bin/ddns|Referrer-Policy: no-referrer
/|Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'
/|Referrer-Policy: no-referrer
/|X-Frame-Options: DENY
/|X-Content-Type-Options: nosniff
/app.js|X-Content-Type-Options: nosniff
EOF
  )
  while IFS='|' read -r -u 3 path line; do
    got=$(status "$url$path")
    if [ "$got" = 200 ] && grep -qxF "$line" "$work/head"; then
      pass "$path carries $line"
    else
      fail "$path carries $line" "status $got, headers: $(grep -v '^HTTP' "$work/head" | tr '\n' '|')"
    fi
  done 3<<<"$headers"
}
main() {
  plant_list
  check_refused_origins
  check_rebinding
  check_own_names
  check_allowed_origins
  check_get_changes
  check_headers
  [ "$failed" -eq 0 ]
}

main "$@"
