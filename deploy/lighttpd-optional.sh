#!/bin/sh
# Prints lighttpd configuration for the optional settings of lighttpd.conf (see there):
# HTTP_NAMES, HTTP_LOGIN, HTTP_SESSION_DIR, HTTP_SESSION_IDLE, HTTP_SESSION_MAX, HTTP_TLS_CERT,
# HTTP_TLS_KEY and HTTP_REDIRECT_PORT;
# lighttpd.conf includes its output. It runs in the configuration's directory, which it names.
# POSIX sh and sed only, as on the device. Anything it cannot use ends it with a message on
# standard error and status 1, and lighttpd then refuses to start: a security setting that was
# asked for is never dropped silently.
set -eu

refuse() {
  echo "lighttpd-optional.sh: $*" >&2
  exit 1
}

# A file name goes between double quotes in the configuration.
quotable() {
  case $2 in
    *'"'* | *\\* | *'
'*) refuse "$1 holds a character that cannot be quoted: $2" ;;
  esac
}

# Host names only (letters, digits, hyphens, dots between labels), so a name can become part of
# a pattern with its dots escaped and nothing else to escape.
print_names() {
  names=
  for name in ${HTTP_NAMES:-}; do
    echo "$name" | grep -Eqx '[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*' ||
      refuse "HTTP_NAMES: not a host name: $name"
    names="$names|$(echo "$name" | sed 's/\./\\./g')"
  done
  echo "var.device_names = \"$names\""
}

# The login is on unless HTTP_LOGIN is "off". With it on, the session directory and TLS are
# required: the password and the session's cookie cross the network only inside TLS.
read_login() {
  case ${HTTP_LOGIN:-on} in
    on) login=1 ;;
    off) login= ;;
    *) refuse "HTTP_LOGIN: on or off, not ${HTTP_LOGIN}" ;;
  esac
}

# Seconds, as the session's file holds them (at most 10 digits).
seconds() {
  echo "$2" | grep -Eqx '[1-9][0-9]{0,8}' || refuse "$1: a number of seconds from 1 to 999999999, not $2"
}

# The programs get the settings they need under names that no request header can give them
# (a header becomes HTTP_*): the login program makes and ends the sessions in the directory,
# guard.lua (which reads lighttpd's own environment) admits the other programs by them.
print_login_settings() {
  if [ -n "$login" ]; then
    [ -n "${HTTP_SESSION_DIR:-}" ] ||
      refuse "the login is on (HTTP_LOGIN) but HTTP_SESSION_DIR names no session directory"
    case $HTTP_SESSION_DIR in
      /*) ;;
      *) refuse "HTTP_SESSION_DIR is not an absolute path: $HTTP_SESSION_DIR" ;;
    esac
    quotable HTTP_SESSION_DIR "$HTTP_SESSION_DIR"
    idle=${HTTP_SESSION_IDLE:-900}
    max=${HTTP_SESSION_MAX:-43200}
    seconds HTTP_SESSION_IDLE "$idle"
    seconds HTTP_SESSION_MAX "$max"
    { [ -n "${HTTP_TLS_CERT:-}" ] && [ -n "${HTTP_TLS_KEY:-}" ]; } ||
      refuse "the login is on (HTTP_LOGIN) but HTTP_TLS_CERT and HTTP_TLS_KEY name no files"
    cat <<EOF
setenv.add-environment = (
  "LOGIN_SESSION_DIR" => "$HTTP_SESSION_DIR",
  "LOGIN_SESSION_IDLE_S" => "$idle",
  "LOGIN_SESSION_MAX_S" => "$max",
)
EOF
  else
    echo 'setenv.add-environment = ( "LOGIN" => "off" )'
  fi
}

# The device's own key and self-signed certificate (tls-cert.sh, beside this script): made
# at the first start, so no two devices share a key, and here and daily made again when
# they are due. A directory others could write is refused, and lighttpd does not start.
make_key_and_cert() {
  status=0
  sh ./tls-cert.sh >&2 || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 10 ] ||
    refuse "no TLS key and certificate at $HTTP_TLS_KEY, $HTTP_TLS_CERT (tls-cert.sh)"
}

# Plain HTTP, on a port of its own, only sends each request to HTTPS (redirect.lua).
print_redirect() {
  if [ -n "${HTTP_REDIRECT_PORT:-}" ]; then
    echo "$HTTP_REDIRECT_PORT" | grep -Eqx '[0-9]{1,5}' || refuse "HTTP_REDIRECT_PORT: not a port: $HTTP_REDIRECT_PORT"
    case $HTTP_ADDR in
      *:*) socket="[$HTTP_ADDR]:$HTTP_REDIRECT_PORT" ;;
      *) socket="$HTTP_ADDR:$HTTP_REDIRECT_PORT" ;;
    esac
    cat <<EOF
\$SERVER["socket"] == "$socket" {
  ssl.engine = "disable"
  magnet.attract-raw-url-to = ( "$(pwd)/redirect.lua" )
}
EOF
  fi
}

# TLS when HTTP_TLS_CERT names a certificate, with the plain port's redirect.
print_tls() {
  if [ -n "${HTTP_TLS_CERT:-}" ]; then
    quotable HTTP_TLS_CERT "$HTTP_TLS_CERT"
    if [ -n "${HTTP_TLS_KEY:-}" ]; then
      quotable HTTP_TLS_KEY "$HTTP_TLS_KEY"
      make_key_and_cert
    fi
    # TLS 1.2 and 1.3 only, forward-secret AEAD suites in the server's order. OpenSSL only logs
    # a setting it does not know, so tests/host/tls_checks.sh checks what is negotiated.
    cat <<EOF
server.modules += ( "mod_openssl" )
ssl.engine = "enable"
ssl.pemfile = "$HTTP_TLS_CERT"
ssl.openssl.ssl-conf-cmd = (
  "MinProtocol"  => "TLSv1.2",
  "CipherString" => "ECDHE+AESGCM:ECDHE+CHACHA20",
  "Ciphersuites" => "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256",
  "Options"      => "ServerPreference,PrioritizeChaCha,NoRenegotiation",
  "Curves"       => "X25519:P-256:P-384"
)
EOF
    if [ -n "${HTTP_TLS_KEY:-}" ]; then
      echo "ssl.privkey = \"$HTTP_TLS_KEY\""
    fi
    print_redirect
  elif [ -n "${HTTP_TLS_KEY:-}" ]; then
    refuse "HTTP_TLS_KEY is set without HTTP_TLS_CERT"
  elif [ -n "${HTTP_REDIRECT_PORT:-}" ]; then
    refuse "HTTP_REDIRECT_PORT is set without TLS"
  fi
}

main() {
  print_names
  echo "var.conf_dir = \"$(pwd)\""
  read_login
  print_login_settings
  print_tls
}

main "$@"
