#!/usr/bin/env bash
# The server's certificate and TLS, run inside scripts/serve.sh with TLS (HOST_TLS_CERT set):
# the certificate lighttpd's start made (deploy/tls-cert.sh), when tls-cert.sh makes it again
# and when it keeps it, the directories it refuses, the daily renewal with a graceful restart of
# lighttpd, what TLS versions and suites the port negotiates, and testssl's verdict. Prints one
# "PASS name" or "FAIL name: why" line per check. Needs root and the user www-data.
set -uo pipefail
export LC_ALL=C

url=${HOST_URL:?run me through scripts/serve.sh --tls}
served_cert=${HOST_TLS_CERT:?run me through scripts/serve.sh --tls}
state=${HOST_STATE:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
authority=${url#https://}
authority=${authority%/}
conf_dir=$state/root/etc/lighttpd
tls_cert=$conf_dir/tls-cert.sh
work=$(mktemp -d)
chmod 755 "$work"
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap finish EXIT
. "$here/verdicts.sh"

fingerprint() { openssl x509 -noout -fingerprint -sha256 "$@" 2>/dev/null; }
sans() { openssl x509 -noout -ext subjectAltName "$@" 2>/dev/null | sed 1d | tr , '\n' | sed 's/^ *//' | sort | paste -sd,; }
epoch() { date -u -d "$(openssl x509 -noout "-$1" "${@:2}" | sed 's/^[^=]*=//')" +%s; }
now=$(date -u +%s)
when() { date -u -d "@$((now + $1 * 86400))" +%Y%m%d%H%M%SZ; }

# --- The certificate the server presents.
check_presented() {
  openssl s_client -connect "$authority" </dev/null 2>/dev/null | openssl x509 >"$work/served.pem" 2>/dev/null
  same "the certificate served is the one in the state folder" "$(fingerprint -in "$work/served.pem")" \
    "$(fingerprint -in "$served_cert")"
  openssl x509 -in "$work/served.pem" -noout -text >"$work/served.txt" 2>/dev/null
  # field | line that must follow its header in openssl's text
  while IFS='|' read -r -u 3 field expected; do
    got=$(sed -n "/$field/{n;s/^ *//;p;}" "$work/served.txt")
    same "certificate: $field: $expected" "$got" "$expected"
  done 3<<'EOF'
X509v3 Basic Constraints: critical|CA:FALSE
X509v3 Key Usage: critical|Digital Signature
X509v3 Extended Key Usage|TLS Web Server Authentication
EOF
  host=$(uname -n)
  names=$(sans -in "$work/served.pem")
  for name in "DNS:$host" DNS:localhost "IP Address:127.0.0.1"; do
    case ",$names," in *",$name,"*) pass "certificate names $name" ;;
      *) fail "certificate names $name" "it names $names" ;; esac
  done
  from=$(epoch startdate -in "$work/served.pem")
  to=$(epoch enddate -in "$work/served.pem")
  back=$((now - from))
  if [ "$back" -ge $((86400 - 600)) ] && [ "$back" -le $((86400 + 600)) ]; then
    pass "certificate: notBefore a day back"; else
    fail "certificate: notBefore a day back" "$back s back"; fi
  days=$(((to - from) / 86400))
  if [ "$days" -le 398 ] && [ "$days" -ge 300 ]; then pass "certificate: valid for $days days (at most 398)"; else
    fail "certificate: valid for at most 398 days" "$days days"; fi
  same "the key is root's, mode 600" "$(stat -c '%U %a' "$(dirname "$served_cert")/key.pem")" "root 600"
}

# --- When tls-cert.sh makes the certificate again. Fixtures from openssl ca with dates before
# and after now, in a directory of the test's own; the key stays unless it is missing or junk.
check_renewal() {
  dir=$work/tls
  mkdir -m 700 "$dir"
  run() {
    HTTP_TLS_KEY=$dir/key.pem HTTP_TLS_CERT=$dir/cert.pem HTTP_ADDR=127.0.0.1 HTTP_NAMES=receiver.test \
      HTTP_RUN_AS=www-data sh "$tls_cert" 2>"$work/run.err"
  }
  run
  same "a first run makes key and certificate (status 10)" "$?" 10 "$(cat "$work/run.err")"
  right=$(openssl x509 -in "$dir/cert.pem" -noout -ext subjectAltName | sed 1d | sed 's/^ *//; s/IP Address:/IP:/g; s/, /,/g')
  cp "$dir/key.pem" "$work/key.keep"
  cp "$dir/cert.pem" "$work/cert.first"
  if run && cmp -s "$dir/cert.pem" "$work/cert.first" && cmp -s "$dir/key.pem" "$work/key.keep"; then
    pass "a second run keeps both untouched (status 0)"; else fail "a second run keeps both untouched" "$(cat "$work/run.err")"; fi
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/other.key" 2>/dev/null
  openssl req -x509 -key "$work/other.key" -subj /CN=Integrator-CA -days 800 -out "$work/ca.pem" 2>/dev/null

  # A certificate from START to END days from now for NAMES, with extensions PROFILE, signed by
  # the key to keep (self) or by another issuer (ca).
  fixture() {
    local from=$1 to=$2 names=$3 profile=$4 signer=$5 dir=$work/ca-db
    rm -rf "$dir" && mkdir "$dir" && : >"$dir/index.txt"
    cat >"$dir/cnf" <<EOF
[ca]
default_ca = c
[c]
database = $dir/index.txt
new_certs_dir = $dir
rand_serial = yes
policy = p
default_md = sha256
unique_subject = no
[p]
commonName = supplied
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $names
[authority]
basicConstraints = critical, CA:TRUE
subjectAltName = $names
EOF
    openssl req -new -key "$work/key.keep" -subj /CN=receiver -out "$dir/req.pem" 2>/dev/null
    if [ "$signer" = self ]; then
      set -- -selfsign -keyfile "$work/key.keep"
    else
      set -- -cert "$work/ca.pem" -keyfile "$work/other.key"
    fi
    openssl ca -batch -notext -config "$dir/cnf" -extensions "$profile" "$@" -in "$dir/req.pem" \
      -startdate "$(when "$from")" -enddate "$(when "$to")" -out "$dir/cert.pem" >"$dir/log" 2>&1 ||
      { cat "$dir/log" >&2; return 1; }
    cat "$dir/cert.pem"
  }

  # case | key before (kept, none, junk) | certificate: from | to | names | profile | signer (or
  # "other-key", "none") | status | key after (same, new)
  cases=$(cat <<EOF
a good one is kept|kept|-1|100|$right|server|self|0|same
expired|kept|-400|-1|$right|server|self|10|same
not yet valid|kept|1|300|$right|server|self|10|same
expires within 30 days|kept|-300|29|$right|server|self|10|same
31 days left is kept|kept|-300|31|$right|server|self|0|same
its names changed|kept|-1|100|DNS:old.example,IP:127.0.0.1|server|self|10|same
a name fewer|kept|-1|100|${right#*,}|server|self|10|same
a CA's, for ten years (as made before)|kept|-1|3650|$right|authority|self|10|same
a server's for 500 days|kept|-1|499|$right|server|self|10|same
for another key|kept|-1|100|$right|server|other-key|10|same
the key missing|none|-1|100|$right|server|self|10|new
the key junk|junk|-1|100|$right|server|self|10|new
no certificate|kept|0|0|||none|10|same
another issuer's, expired: the integrator's|kept|-100|-1|$right|server|ca|0|same
EOF
  )
  while IFS='|' read -r -u 3 name key from to names profile signer status key_after; do
    rm -f "$dir/key.pem" "$dir/cert.pem"
    case $key in
      kept) cp "$work/key.keep" "$dir/key.pem" ;;
      junk) echo junk >"$dir/key.pem" ;;
    esac
    case $signer in
      none) ;;
      other-key)
        cp "$work/key.keep" "$work/key.save" && cp "$work/other.key" "$work/key.keep"
        fixture "$from" "$to" "$names" "$profile" self >"$dir/cert.pem"
        cp "$work/key.save" "$work/key.keep" ;;
      *) fixture "$from" "$to" "$names" "$profile" "$signer" >"$dir/cert.pem" ;;
    esac
    cp "$dir/cert.pem" "$work/cert.before" 2>/dev/null
    run
    got=$?
    why=
    [ "$got" = "$status" ] || why="status $got, not $status: $(cat "$work/run.err")"
    if cmp -s "$dir/key.pem" "$work/key.keep"; then after=same; else after=new; fi
    [ -n "$why" ] || [ "$after" = "$key_after" ] || why="key $after, not $key_after"
    if [ -z "$why" ] && [ "$status" = 10 ]; then
      if ! openssl x509 -in "$dir/cert.pem" -noout -checkend $((300 * 86400)) >/dev/null ||
         [ "$(sans -in "$dir/cert.pem")" != "$(sans -in "$work/cert.first")" ] ||
         [ "$(openssl x509 -in "$dir/cert.pem" -noout -pubkey)" != "$(openssl pkey -in "$dir/key.pem" -pubout)" ]; then
        why="the new certificate is not for a year, its names or its key"
      fi
    fi
    if [ -z "$why" ] && [ "$status" = 0 ] && ! cmp -s "$dir/cert.pem" "$work/cert.before"; then
      why="the certificate was changed"
    fi
    if [ -z "$why" ]; then pass "renewal: $name: status $status, key $key_after"; else fail "renewal: $name" "$why"; fi
  done 3<<<"$cases"

  # A wildcard address: every IPv4 address of the interfaces, from ip rather than the kernel's
  # table tls-cert.sh reads.
  rm -f "$dir/cert.pem"
  HTTP_TLS_KEY=$dir/key.pem HTTP_TLS_CERT=$dir/cert.pem HTTP_ADDR=0.0.0.0 sh "$tls_cert" 2>/dev/null
  got=$(sans -in "$dir/cert.pem" | tr , '\n' | sed -n 's/^IP Address://p' | sort | paste -sd,)
  expected=$(ip -o -4 addr show | awk '{ sub(/\/.*/, "", $4); print $4 }' | sort -u | paste -sd,)
  same "0.0.0.0: the certificate names every IPv4 address of the interfaces" "$got" "$expected"
}

# --- Directories that the web server's user could write (or swap) are refused, and lighttpd's
# configuration with them: the key would be root's write in a place www-data controls.
check_unsafe_dirs() {
  # case | set-up of $work/d (the parent) and $work/d/tls
  while IFS='|' read -r -u 3 name setup verdict; do
    rm -rf "$work/d" "$work/elsewhere"
    mkdir -m 755 "$work/d" "$work/elsewhere"
    (cd "$work/d" && eval "$setup")
    status=0
    (cd "$conf_dir" && env HTTP_TLS_CERT="$work/d/tls/cert.pem" HTTP_TLS_KEY="$work/d/tls/key.pem" \
      HTTP_ADDR=127.0.0.1 HTTP_LOGIN=off HTTP_RUN_AS=www-data sh lighttpd-optional.sh >/dev/null 2>"$work/refusal") ||
      status=$?
    made=$(find "$work/d" "$work/elsewhere" -name '*.pem' | wc -l)
    if [ "$verdict" = refused ]; then
      if [ "$status" -ne 0 ] && [ "$made" -eq 0 ] && grep -q 'only root writes\|not a link' "$work/refusal"; then
        pass "refused: $name"; else fail "refused: $name" "status $status, $made files made: $(cat "$work/refusal")"; fi
    else
      if [ "$status" -eq 0 ] && [ "$made" -eq 2 ]; then pass "taken: $name"; else
        fail "taken: $name" "status $status: $(cat "$work/refusal")"; fi
    fi
  done 3<<'EOF'
a directory www-data owns|mkdir tls && chown www-data tls|refused
a directory www-data's group writes|mkdir -m 770 tls && chgrp www-data tls|refused
a directory everyone writes|mkdir -m 777 tls|refused
a directory everyone writes, sticky|mkdir -m 1777 tls|refused
a directory in one www-data owns (/usrdata)|chown www-data . && mkdir -m 700 tls|refused
a link to a root-only directory|ln -s ../elsewhere tls|refused
a root-only directory in a sticky one (/tmp)|chmod 1777 . && mkdir -m 700 tls|taken
a missing one in a root-only directory (made 0700)|:|taken
EOF

  # The maker missing or broken (a shell that cannot open it fails with a status of its own): no
  # configuration, so lighttpd does not start.
  mkdir "$work/conf"
  cp "$conf_dir/lighttpd-optional.sh" "$work/conf/"
  if (cd "$work/conf" && HTTP_TLS_CERT=$work/d/tls/cert.pem HTTP_TLS_KEY=$work/d/tls/key.pem HTTP_ADDR=127.0.0.1 \
      HTTP_LOGIN=off sh lighttpd-optional.sh >/dev/null 2>&1); then
    fail "refused: TLS without tls-cert.sh beside the configuration" "the configuration was made"; else
    pass "refused: TLS without tls-cert.sh beside the configuration"; fi
}

# --- The daily check: tls-cert.sh says it renewed (10), and lighttpd, whose workers run as
# www-data and cannot read the key, is restarted gracefully: SIGINT (it closes its port at once
# and finishes what it serves) and a new start as root. SIGUSR1 re-reads the configuration as
# www-data and would stop the server.
check_daily() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  live=$work/live
  mkdir -m 700 "$live"
  daily_env=(WWW_ROOT="$state/root/www" HTTP_ADDR=127.0.0.1 HTTP_PORT="$port" HTTP_LOGIN=off
    HTTP_TLS_CERT="$live/cert.pem" HTTP_TLS_KEY="$live/key.pem" HTTP_RUN_AS=www-data)
  start() {
    env "${daily_env[@]}" lighttpd -D -f "$conf_dir/lighttpd.conf" >>"$work/live.log" 2>&1 &
    lighttpd_pid=$!
    pids+=("$lighttpd_pid")
    for _ in $(seq 50); do
      openssl s_client -connect "127.0.0.1:$port" </dev/null >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    return 1
  }
  served() { openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | fingerprint; }
  if start; then
    before=$(served)
    same "the daily check: lighttpd runs as www-data" "$(ps -o user= -p "$lighttpd_pid" | tr -d ' ')" www-data
    cp "$live/key.pem" "$work/key.keep"
    fixture -300 10 "$(openssl x509 -in "$live/cert.pem" -noout -ext subjectAltName | sed 1d |
      sed 's/^ *//; s/IP Address:/IP:/g; s/, /,/g')" server self >"$work/due.pem" &&
      cat "$work/due.pem" >"$live/cert.pem"
    # A request that is under way while the server restarts.
    { sleep 2; printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'; sleep 2; } |
      openssl s_client -quiet -connect "127.0.0.1:$port" >"$work/inflight" 2>/dev/null &
    inflight=$!
    sleep 0.5
    status=0
    env "${daily_env[@]}" sh "$tls_cert" 2>/dev/null || status=$?
    same "the daily check: tls-cert.sh says it renewed the certificate due in 10 days" "$status" 10
    t0=$(date +%s%N)
    kill -INT "$lighttpd_pid"
    old=$lighttpd_pid
    if start; then
      same "the daily check: after the restart the new certificate is served" "$(served)" \
        "$(fingerprint -in "$live/cert.pem")" "served $(served), before $before"
      echo "   restart: the port answered again after $((($(date +%s%N) - t0) / 1000000)) ms"
    else
      fail "the daily check: lighttpd starts again" "$(tail -n 3 "$work/live.log")"
    fi
    wait "$inflight"
    if head -n 1 "$work/inflight" | grep -q '^HTTP/1.1 [23]'; then
      pass "the daily check: a request under way during the restart is answered"; else
      fail "the daily check: a request under way during the restart is answered" "$(head -c 200 "$work/inflight")"; fi
    wait "$old" 2>/dev/null
    kill -TERM "$lighttpd_pid" 2>/dev/null
  else
    fail "the daily check: lighttpd starts as root with www-data workers" "$(tail -n 5 "$work/live.log")"
  fi
}

# --- What the port negotiates. OpenSSL only logs a setting it does not know, so every version
# and suite is tried rather than read from the configuration.
check_negotiation() {
  negotiate() {
    openssl s_client -brief -connect "$authority" "$@" </dev/null 2>&1 |
      sed -n 's/^Protocol version: //p; s/^Ciphersuite: //p' | paste -sd' '
  }
  # The client itself speaks TLS 1.1 and the old suites when asked, so a refusal is the server's.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=control -days 1 \
    -keyout "$work/control.key" -out "$work/control.pem" 2>/dev/null
  control_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  openssl s_server -quiet -accept "127.0.0.1:$control_port" -cert "$work/control.pem" -key "$work/control.key" \
    -cipher DEFAULT:@SECLEVEL=0 -tls1_1 -naccept 1 </dev/null >/dev/null 2>&1 &
  pids+=("$!")
  for _ in $(seq 20); do grep -qi ":$(printf %04X "$control_port") 00000000:0000 0A" /proc/net/tcp && break; sleep 0.1; done
  control=$(openssl s_client -brief -connect "127.0.0.1:$control_port" -tls1_1 -cipher ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0 \
    </dev/null 2>&1 | sed -n 's/^Protocol version: //p; s/^Ciphersuite: //p' | paste -sd' ')
  same "TLS: the client speaks TLS 1.1 with a CBC suite to a server that offers it" "$control" "TLSv1.1 ECDHE-ECDSA-AES128-SHA"
  # openssl s_client options | what is negotiated (empty: refused)
  while IFS='|' read -r -u 3 options expected; do
    # shellcheck disable=SC2086  # the table's s_client options, split into words on purpose
    same "TLS: ${options:-defaults}: ${expected:-refused}" "$(negotiate $options)" "$expected"
  done 3<<'EOF'
-tls1 -cipher DEFAULT:@SECLEVEL=0|
-tls1_1 -cipher DEFAULT:@SECLEVEL=0|
-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384|TLSv1.2 ECDHE-ECDSA-AES256-GCM-SHA384
-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256|TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256
-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305|TLSv1.2 ECDHE-ECDSA-CHACHA20-POLY1305
-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:@SECLEVEL=0|
-tls1_2 -cipher ECDHE-ECDSA-AES128-CCM:ECDHE-ECDSA-AES256-CCM:ECDHE-ECDSA-AES128-CCM8:@SECLEVEL=0|
-tls1_2 -cipher ECDHE-ECDSA-ARIA128-GCM-SHA256:ECDHE-ECDSA-CAMELLIA128-SHA256:@SECLEVEL=0|
-tls1_2 -cipher AES128-GCM-SHA256:AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0|
-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384|TLSv1.2 ECDHE-ECDSA-AES256-GCM-SHA384
-tls1_2 -curves secp521r1|
-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384|TLSv1.3 TLS_AES_256_GCM_SHA384
-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256|TLSv1.3 TLS_AES_128_GCM_SHA256
-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256|TLSv1.3 TLS_CHACHA20_POLY1305_SHA256
-tls1_3 -ciphersuites TLS_AES_128_CCM_SHA256:TLS_AES_128_CCM_8_SHA256|
-tls1_3 -groups ffdhe2048:secp521r1|
-tls1_3 -groups X25519|TLSv1.3 TLS_AES_256_GCM_SHA384
EOF
}

# --- testssl (Debian's): nothing rated MEDIUM or worse but what every self-signed certificate
# gets. It takes most of this script's time.
check_testssl() {
  if command -v testssl >/dev/null; then
    start_s=$(date +%s)
    testssl --quiet --color 0 --warnings batch -p -s -S -h -U --jsonfile "$work/testssl.json" \
      "$authority" >"$work/testssl.txt" 2>&1
    echo "   testssl: $(($(date +%s) - start_s)) s"
    findings=$(python3 - "$work/testssl.json" <<'EOF'
import json, sys
allowed = {"cert_chain_of_trust", "cert_revocation"}
for f in json.load(open(sys.argv[1])):
    if f["severity"] in ("MEDIUM", "HIGH", "CRITICAL"):
        known = "known " if f["id"] in allowed else ""
        print(f"{known}{f['severity']} {f['id']}: {f['finding']}")
EOF
  )
    parsed=$?
    echo "$findings" | sed -n 's/^known /   testssl, self-signed: /p'
    findings=$(echo "$findings" | grep -v '^known ')
    if [ "$parsed" -eq 0 ]; then
      same "testssl: no finding MEDIUM or worse but the self-signed certificate's" "$findings" "" "$findings"
    else
      fail "testssl ran" "$(tail -n 5 "$work/testssl.txt")"
    fi
  else
    fail "testssl ran" "testssl is missing (scripts/install-deps.sh: testssl.sh)"
  fi
}

main() {
  check_presented
  check_renewal
  check_unsafe_dirs
  check_daily
  check_negotiation
  check_testssl
  [ "$failed" -eq 0 ]
}

main "$@"
