#!/bin/sh
# Makes or remakes the web server's TLS key and self-signed certificate, HTTP_TLS_KEY and
# HTTP_TLS_CERT, for the device's host name, HTTP_NAMES and the addresses it listens on
# (HTTP_ADDR; for 0.0.0.0 or :: every address of its interfaces, loopback included). Run as
# root by lighttpd-optional.sh at every start, and daily by the init script (see docs/deploy.md).
#
#   tls-cert.sh
#
# Exit status: 0 both files are good and were left untouched; 10 it made them (anew), a status
# no shell gives by itself; anything else: it could not, with a message on standard error.
#
# The certificate is made again when it has expired, is not yet valid, expires within 30 days,
# names other names or addresses than the device has, is not for its key, or is no server's
# certificate (a CA's, or valid for more than 398 days). The key is kept unless it is missing or
# unusable. A certificate from another issuer is the integrator's: left as it is.
#
# Both files live in directories only root writes: one that the web server's user
# (HTTP_RUN_AS, else www-data) or its groups or everyone can write, on any level of its path,
# or one reached through a symbolic link, is refused, so root never writes where a CGI program
# could plant a link. Every file goes through a new temporary in its own directory (mktemp:
# O_EXCL, nothing followed), is flushed to the disk and renamed over the old one.
# POSIX sh, awk and openssl only, as on the device.
set -eu
umask 077

refuse() {
  echo "tls-cert.sh: $*" >&2
  exit 1
}

key=${HTTP_TLS_KEY:-}
cert=${HTTP_TLS_CERT:-}
{ [ -n "$key" ] && [ -n "$cert" ]; } || refuse "HTTP_TLS_KEY and HTTP_TLS_CERT must both name files"
case $key$cert in *'
'*) refuse "a file name holds a line feed" ;; esac
case $key in /*) ;; *) refuse "HTTP_TLS_KEY is not an absolute path: $key" ;; esac
case $cert in /*) ;; *) refuse "HTTP_TLS_CERT is not an absolute path: $cert" ;; esac
[ "$key" != "$cert" ] || refuse "HTTP_TLS_KEY and HTTP_TLS_CERT name the same file"
command -v openssl >/dev/null || refuse "openssl is missing"

days_valid=396 # plus the day back: 397 days, under the 398 browsers accept
renew_before=$((30 * 86400))
me=$(id -u)

# --- Who must not be able to write: the web server's user and its groups.
find_web_user() {
  web_user=${HTTP_RUN_AS-www-data}
  web_uid=
  web_groups=
  if [ -n "$web_user" ]; then
    web_uid=$(id -u "$web_user" 2>/dev/null) || refuse "HTTP_RUN_AS: no such user: $web_user"
    web_groups=" $(id -G "$web_user") "
  fi
}

# One directory on the way: not a link, not the web server's, and writable by none of it.
# Others' write is allowed above the files' own directory under the sticky bit, where only
# NEXT_OWNER (the next directory's owner, which must be root or this user) may move the next
# entry. ls -ldn: "drwxr-x--- 2 UID GID ..."; a trailing "+" is an access control list, which
# this cannot read.
unsafe_dir() {
  [ ! -L "$1" ] || { echo "a symbolic link"; return; }
  [ -d "$1" ] || { echo "not a directory"; return; }
  # shellcheck disable=SC2012,SC2046  # the mode and ids from ls -ldn (POSIX, where stat -c is not), split on purpose
  set -- "$1" "$2" $(ls -ldn "$1")
  mode=$3 uid=$5 gid=$6
  case $mode in *+) echo "under an access control list"; return ;; esac
  if [ -n "$web_uid" ] && [ "$uid" = "$web_uid" ]; then echo "owned by $web_user"; return; fi
  case $mode in ?????w????*)
    case $web_groups in *" $gid "*) echo "writable by $web_user's group $gid"; return ;; esac ;;
  esac
  case $mode in ????????w?*)
    case $mode in
      ?????????[tT]*) [ "$2" = "$me" ] || [ "$2" = 0 ] || { echo "writable by everyone"; return; } ;;
      *) echo "writable by everyone"; return ;;
    esac ;;
  esac
}

owner_of() {
  # shellcheck disable=SC2012  # the owner's number from ls -ln: POSIX, where stat -c is not
  ls -ldn "$1" 2>/dev/null | awk '{ print $3 }'
}

# The whole path of a file's directory, which must be this user's own; made (0700) when only
# it is missing.
check_dir() {
  d=$1
  next=none
  if [ ! -e "$d" ] && [ ! -L "$d" ]; then
    d=$(dirname "$d")
    next=$me
  else
    owner=$(owner_of "$d")
    if [ -L "$d" ] || [ "$owner" != "$me" ]; then
      refuse "$d must be a directory of user $me, not a link or another user's"
    fi
  fi
  while :; do
    why=$(unsafe_dir "$d" "$next")
    [ -z "$why" ] || refuse "$d is $why: the key and certificate need a directory only root writes"
    [ "$d" != / ] || break
    next=$(owner_of "$d")
    d=$(dirname "$d")
  done
}

prepare_work() {
  key_dir=$(dirname "$key")
  cert_dir=$(dirname "$cert")
  for dir in "$key_dir" "$cert_dir"; do
    check_dir "$dir"
    [ -d "$dir" ] || mkdir -m 700 "$dir" || refuse "cannot make $dir"
  done
  [ -d "$key" ] && refuse "$key is a directory"
  [ -d "$cert" ] && refuse "$cert is a directory"

  # Temporaries a power cut left behind, a day old (a run in progress keeps its own).
  find "$key_dir" "$cert_dir" -maxdepth 1 -name '.tls-cert.*' -mtime +0 -exec rm -rf {} + 2>/dev/null || true
  work=$(mktemp -d "$key_dir/.tls-cert.XXXXXX") || refuse "cannot make a temporary directory in $key_dir"
  trap 'rm -rf "$work"' EXIT
  trap 'exit 1' HUP INT TERM
}

# Puts a made file in place: a new temporary beside its final name, flushed, then renamed over
# it (a link there is replaced, never followed).
publish() {
  src=$1 dest=$2 mode=$3
  tmp=$(mktemp "$(dirname "$dest")/.tls-cert.XXXXXX") || refuse "cannot make a temporary beside $dest"
  { [ -f "$tmp" ] && [ ! -L "$tmp" ]; } || refuse "$tmp is no new file"
  { cat "$src" >>"$tmp" && chmod "$mode" "$tmp"; } || { rm -f "$tmp"; refuse "cannot write $tmp"; }
  sync "$tmp" 2>/dev/null || dd if=/dev/null of="$tmp" conv=notrunc,fsync 2>/dev/null ||
    { rm -f "$tmp"; refuse "cannot flush $tmp"; }
  mv -f "$tmp" "$dest" || { rm -f "$tmp"; refuse "cannot rename $tmp to $dest"; }
  sync "$(dirname "$dest")" 2>/dev/null || sync
}

# --- The names: host name, HTTP_NAMES, the listening addresses; lower case, sorted, no repeats.
host_name() {
  echo "$1" | grep -Eqx '[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*'
}
ipv4() { echo "$1" | grep -Eqx '[0-9]{1,3}(\.[0-9]{1,3}){3}'; }

# Every address of the interfaces: IPv4 from the kernel's local routes, IPv6 but link-local and
# temporary (privacy) ones, which change by themselves.
interface_addresses() {
  family=$1
  if [ "$family" != 6 ] && [ -r /proc/net/fib_trie ]; then
    awk '$1 == "|--" { a = $2 } $1 == "/32" && $2 == "host" && $3 == "LOCAL" { print a }' /proc/net/fib_trie
  fi
  if [ "$family" != 4 ] && [ -r /proc/net/if_inet6 ]; then
    awk '$4 != "20" && index("13579bdfBDF", substr($5, length($5), 1)) == 0 {
      s = ""; for (i = 1; i <= 32; i += 4) s = s (i > 1 ? ":" : "") substr($1, i, 4); print s }' /proc/net/if_inet6
  fi
}

names=
add() { names="$names
$1"; }
gather_names() {
  name=$(uname -n)
  subject=
  ! host_name "$name" || { add "DNS:$name"; subject=$name; }
  for name in ${HTTP_NAMES:-}; do
    host_name "$name" || refuse "HTTP_NAMES: not a host name: $name"
    add "DNS:$name"
  done
  addr=${HTTP_ADDR:-}
  addr=${addr#[}
  addr=${addr%]}
  case $addr in
    '' | 0.0.0.0) addresses=$(interface_addresses 4) ;;
    :: | ::0) addresses=$(interface_addresses 46) ;;
    *:*) addresses=$addr ;;
    *) if ipv4 "$addr"; then addresses=$addr; else
         host_name "$addr" || refuse "HTTP_ADDR: neither an address nor a host name: $addr"
         add "DNS:$addr"; addresses=
       fi ;;
  esac
  for a in $addresses; do
    add "IP:$a"
    case $a in 127.* | ::1 | 0000:0000:0000:0000:0000:0000:0000:0001) add DNS:localhost ;; esac
  done
  san=$(echo "$names" | awk -F: 'NF { t = $1; sub(/^[^:]*:/, ""); print t ":" tolower($0) }' | sort -u |
    tr '\n' , | sed 's/,$//')
  [ -n "$san" ] || refuse "no name or address to make the certificate for"
  [ -n "$subject" ] || subject=$(echo "$san" | sed 's/,.*//; s/^[A-Z]*://')
}

# --- The key: kept while it is ours, a regular file and a private key openssl reads.
make_key() {
  made=
  key_usable() {
    [ -f "$key" ] && [ ! -L "$key" ] || return 1
    # shellcheck disable=SC2012  # the owner's number and mode from ls -ln: POSIX, where stat -c is not
    [ "$(ls -ln "$key" | awk '{ print $3 }')" = "$me" ] || return 1
    openssl pkey -in "$key" -noout 2>/dev/null
  }
  if key_usable; then
    # shellcheck disable=SC2012  # the owner's number and mode from ls -ln: POSIX, where stat -c is not
    case $(ls -ln "$key") in -rw-------*) ;; *) chmod 600 "$key" ;; esac
  else
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/key.pem" 2>"$work/err" ||
      refuse "openssl cannot make a key: $(cat "$work/err")"
    publish "$work/key.pem" "$key" 600
    made=1
  fi
}

# --- The certificate: what it names, printed by openssl from a request for the wanted names,
# against what the current one names.
make_request() {
  openssl req -new -key "$key" -subj "/CN=$subject" -addext "subjectAltName=$san" -out "$work/req.pem" \
    2>"$work/err" || refuse "openssl cannot make a request for $san: $(cat "$work/err")"
  sans() {
    openssl "$1" -noout -text | sed -n '/Subject Alternative Name:/{n;p;}' | tr , '\n' | sed 's/^ *//' | sort
  }
  wanted=$(sans req <"$work/req.pem")
}

# Why the current certificate must go, or nothing when it stays.
stale() {
  { [ -f "$cert" ] && [ ! -L "$cert" ]; } || { echo "no certificate"; return; }
  openssl x509 -in "$cert" -noout -text >"$work/cert.txt" 2>/dev/null || { echo "unreadable"; return; }
  [ "$(openssl x509 -in "$cert" -noout -pubkey)" = "$(openssl pkey -in "$key" -pubout)" ] ||
    { echo "not for the key"; return; }
  if [ "$(openssl x509 -in "$cert" -noout -issuer | sed 's/^issuer=//')" != \
       "$(openssl x509 -in "$cert" -noout -subject | sed 's/^subject=//')" ]; then
    # The integrator's, from another issuer: theirs to renew.
    openssl x509 -in "$cert" -noout -checkend "$renew_before" >/dev/null ||
      echo "tls-cert.sh: $cert (not made here) expires within 30 days" >&2
    return
  fi
  now=$(date -u +%Y%m%d%H%M%S)
  start=$(openssl x509 -in "$cert" -noout -startdate -dateopt iso_8601 | tr -dc 0-9)
  [ "$start" -le "$now" ] || { echo "not yet valid"; return; }
  openssl x509 -in "$cert" -noout -checkend 0 >/dev/null || { echo "expired"; return; }
  openssl x509 -in "$cert" -noout -checkend "$renew_before" >/dev/null || { echo "expires within 30 days"; return; }
  ! openssl x509 -in "$cert" -noout -checkend $(((days_valid + 2) * 86400)) >/dev/null ||
    { echo "valid for too long"; return; }
  { grep -q 'CA:FALSE' "$work/cert.txt" && grep -q 'TLS Web Server Authentication' "$work/cert.txt"; } ||
    { echo "no server's certificate"; return; }
  [ "$(sans x509 <"$cert")" = "$wanted" ] || { echo "names changed"; return; }
}

make_certificate() {
  why=$(stale)
  [ -n "$why" ] || [ -n "$made" ] || exit 0

  # openssl ca for the day back (req -x509 starts at the present second); its database and
  # copies stay in the temporary directory.
  now=$(date -u +%s)
  from=$(date -u -d "@$((now - 86400))" +%Y%m%d%H%M%SZ) || refuse "date cannot go back a day"
  mkdir "$work/ca"
  : >"$work/ca/index.txt"
  cat >"$work/ca.cnf" <<EOF
[ca]
default_ca = device
[device]
dir = $work/ca
database = \$dir/index.txt
new_certs_dir = \$dir
rand_serial = yes
unique_subject = no
default_md = sha256
policy = any
email_in_dn = no
[any]
commonName = supplied
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = $san
EOF
  openssl ca -batch -notext -selfsign -config "$work/ca.cnf" -extensions server -keyfile "$key" \
    -in "$work/req.pem" -startdate "$from" -days "$days_valid" -out "$work/cert.pem" >"$work/err" 2>&1 ||
    refuse "openssl cannot make the certificate: $(cat "$work/err")"
  publish "$work/cert.pem" "$cert" 644
  echo "tls-cert.sh: made ${made:+a key and }a certificate for $san (${why:-new key})" >&2
  exit 10
}

main() {
  find_web_user
  prepare_work
  gather_names
  make_key
  make_request
  make_certificate
}

main "$@"
