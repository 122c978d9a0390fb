#!/usr/bin/env bash
# Starts the device's web host from a build: the programs installed as the device lays them
# out, the receiver daemon stand-in and lighttpd on a loopback port, all inside an IPC and mount
# namespace of their own, so no shared-memory record, semaphore or mount outlives it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() {
  cat >&2 <<'EOF'
scripts/serve.sh [--demo] [--port N] [--redirect-port N] [--state DIR] [--names LIST]
                 [--session-idle S] [--session-max S]
                 [--login-as USER:PASS | --no-login [--tls]] BUILD_DIR [-- COMMAND...]

--demo      the stand-in keeps progress, signal quality and IMU state moving
--port      listening port on 127.0.0.1 (default: $PORT, else 8080)
--redirect-port  a plain-HTTP port on 127.0.0.1 that only redirects to HTTPS
--state     where the installed tree, the antenna list and the logs live (default: demo-state/)
--names     further names of the device the web server answers to (HTTP_NAMES), e.g. "rx.lan"
--session-idle, --session-max  a session's idle and absolute limits in seconds
            (HTTP_SESSION_IDLE, HTTP_SESSION_MAX; default 900 and 43200)
As shipped, the login is on and the port speaks HTTPS, with a key and self-signed certificate
that lighttpd's start makes in DIR/tls/ (kept for later runs); with fresh records the device
is in its first-use state (no login yet), and the page sets one. The sessions live on a
tmpfs of the namespace's own (DIR/sessions, mode 0700), swept every 30 s (login --sweep).
--login-as  stores this login first instead
--no-login  the login off (HTTP_LOGIN=off), plain HTTP unless --tls

SERVE_CONFIG names another lighttpd configuration than deploy/lighttpd.conf (the benchmark's).
Without COMMAND it prints the URL and serves until Ctrl-C or SIGTERM. With COMMAND it runs
that inside the namespace (HOST_URL, HOST_STATE and HOST_BUILD set; with TLS also
HOST_TLS_CERT, the certificate; HOST_REDIRECT_PORT, the plain port or empty; with the login
HOST_SESSION_DIR, the sessions' directory; HOST_LIGHTTPD_PID, lighttpd's process), stops
everything and exits with the command's status.
EOF
  exit 2
}

demo=()
port=${PORT:-8080}
state=$root/demo-state
names=
login=1
login_as=
redirect_port=
tls=1
session_idle=
session_max=
build=
command=()

parse_args() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --demo) demo=(--demo); shift ;;
      --names) names=${2?}; shift 2 ;;
      --login-as) login_as=${2:?}; shift 2 ;;
      --no-login) login=; tls=; shift ;;
      --tls) tls=1; shift ;;
      --redirect-port) redirect_port=${2:?}; shift 2 ;;
      --port) port=${2:?}; shift 2 ;;
      --state) state=${2:?}; shift 2 ;;
      --session-idle) session_idle=${2:?}; shift 2 ;;
      --session-max) session_max=${2:?}; shift 2 ;;
      -h|--help|--|-*) usage ;;
      *) break ;;
    esac
  done
  [ $# -ge 1 ] || usage
  build=$(cd "$1" && pwd)
  shift
  if [ $# -gt 0 ]; then
    [ "$1" = "--" ] || usage
    shift
    command=("$@")
  fi
}

# Runs this script again in an IPC and mount namespace of its own, with the same settings.
enter_namespace() {
  if [ "$(id -u)" != 0 ]; then
    echo "serve.sh: needs root for its own IPC and mount namespace (unshare)" >&2
    exit 1
  fi
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
  local args=(--port "$port" --state "$state" --names "$names" "${demo[@]}")
  [ -n "$login" ] || args+=(--no-login)
  [ -z "$tls" ] || args+=(--tls)
  [ -z "$login_as" ] || args+=(--login-as "$login_as")
  [ -z "$redirect_port" ] || args+=(--redirect-port "$redirect_port")
  [ -z "$session_idle" ] || args+=(--session-idle "$session_idle")
  [ -z "$session_max" ] || args+=(--session-max "$session_max")
  args+=("$build")
  [ ${#command[@]} -eq 0 ] || args+=(-- "${command[@]}")
  exec unshare --ipc --mount --propagation private \
    env SERVE_IN_NAMESPACE=1 bash "${BASH_SOURCE[0]}" "${args[@]}"
}

check_tools() {
  local tool
  for tool in lighttpd curl ${tls:+openssl}; do
    command -v "$tool" >/dev/null || { echo "serve.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done
  [ -x "$build/bin/receiver-standin" ] || { echo "serve.sh: no $build/bin/receiver-standin; build first" >&2; exit 1; }
}

standin_pid=
lighttpd_pid=
sweeper_pid=
list_mounted=
list_created=
sessions=

# shellcheck disable=SC2317  # run from cleanup, which the EXIT trap runs; shellcheck sees no caller
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# shellcheck disable=SC2317  # the EXIT trap runs it; shellcheck sees no caller
cleanup() {
  trap - EXIT INT TERM
  stop_pid "$sweeper_pid"
  stop_pid "$lighttpd_pid"
  stop_pid "$standin_pid"
  [ -z "$sessions" ] || umount "$sessions" 2>/dev/null || true
  [ -z "$list_mounted" ] || umount "$list_dir" || true
  # Only the directories this script made, deepest first, and only while they are empty.
  if [ -n "$list_created" ]; then
    local dir=$list_dir
    while rmdir "$dir" 2>/dev/null && [ "$dir" != "$list_created" ]; do
      dir=$(dirname "$dir")
    done
  fi
}

# The device's layout: the pages in www/, the programs in www/cgi-bin/.
install_tree() {
  cmake --install "$build" --prefix "$state/root" >/dev/null
}

# The antenna list lives in the state directory, seen by the programs at its built-in path.
mount_list() {
  local list_path
  list_path=$(sed -n 's/^AERKIND_LIST_PATH:[A-Z]*=//p' "$build/CMakeCache.txt")
  list_dir=$(dirname "${list_path:-/usrdata/aerkind.txt}")
  mkdir -p "$state/list"
  if [ ! -d "$list_dir" ]; then
    list_created=$list_dir
    while [ ! -d "$(dirname "$list_created")" ]; do list_created=$(dirname "$list_created"); done
    mkdir -p "$list_dir"
  fi
  mount --bind "$state/list" "$list_dir"
  list_mounted=1
}

# The sessions, the count of guesses and the device cookies' key: a tmpfs as on the device,
# owned by the user lighttpd runs as (here the one that started it: HTTP_RUN_AS is empty),
# mode 0700, and gone when the namespace ends.
mount_sessions() {
  [ -n "$login" ] || return 0
  sessions=$state/sessions
  mkdir -p "$sessions"
  mount -t tmpfs -o "size=4m,mode=0700,uid=$(id -u),gid=$(id -g),nosuid,nodev,noexec" tmpfs "$sessions"
}

start_standin() {
  local args=("${demo[@]}")
  [ -z "$login_as" ] || args+=(--login-as "$login_as")
  "$build/bin/receiver-standin" "${args[@]}" >"$state/standin.log" 2>&1 &
  standin_pid=$!
  for _ in $(seq 100); do
    grep -qx ready "$state/standin.log" 2>/dev/null && break
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx ready "$state/standin.log" ||
    { echo "serve.sh: the stand-in did not start:" >&2; cat "$state/standin.log" >&2; exit 1; }
}

# The key and certificate are lighttpd's start's to make (lighttpd-optional.sh), as on a device.
start_lighttpd() {
  tls_cert=
  tls_key=
  if [ -n "$tls" ]; then
    tls_cert=$state/tls/cert.pem
    tls_key=$state/tls/key.pem
  fi
  WWW_ROOT=$www HTTP_ADDR=127.0.0.1 HTTP_PORT=$port HTTP_NAMES=$names \
    HTTP_LOGIN=$([ -n "$login" ] && echo on || echo off) HTTP_SESSION_DIR=$sessions \
    HTTP_SESSION_IDLE=$session_idle HTTP_SESSION_MAX=$session_max \
    HTTP_TLS_CERT=$tls_cert HTTP_TLS_KEY=$tls_key HTTP_REDIRECT_PORT=$redirect_port HTTP_RUN_AS='' \
    lighttpd -D -f "${SERVE_CONFIG:-$state/root/etc/lighttpd/lighttpd.conf}" >"$state/lighttpd.log" 2>&1 &
  lighttpd_pid=$!
  for _ in $(seq 100); do
    curl -sk -o /dev/null --max-time 1 "$url" && break
    kill -0 "$lighttpd_pid" 2>/dev/null || break
    sleep 0.1
  done
  curl -sk -o /dev/null --max-time 2 "$url" ||
    { echo "serve.sh: lighttpd did not come up on port $port:" >&2; cat "$state/lighttpd.log" >&2; exit 1; }
}

# What the device's init script runs every 30 s: the login program deletes the sessions that
# have ended or whose login has changed, between requests too.
start_sweeper() {
  [ -n "$login" ] || return 0
  (
    trap 'kill $! 2>/dev/null; exit 0' TERM
    while sleep 30 & wait $!; do
      LOGIN_SESSION_DIR=$sessions LOGIN_SESSION_IDLE_S=${session_idle:-900} \
        LOGIN_SESSION_MAX_S=${session_max:-43200} "$www/cgi-bin/login" --sweep || true
    done
  ) >>"$state/sweep.log" 2>&1 &
  sweeper_pid=$!
}

run_command() {
  local status=0
  HOST_URL=$url HOST_STATE=$state HOST_BUILD=$build HOST_TLS_CERT=$tls_cert \
    HOST_REDIRECT_PORT=$redirect_port HOST_SESSION_DIR=$sessions HOST_LIGHTTPD_PID=$lighttpd_pid \
    "${command[@]}" || status=$?
  exit "$status"
}

serve_until_stopped() {
  echo "Serving the receiver's pages at $url  (Ctrl-C stops; logs in $state)"
  if [ -n "$login" ]; then
    echo "The page asks for the login, or on first use (no login stored yet) sets one."
  else
    echo "WARNING: the login is off; anyone who reaches this port changes every setting."
  fi
  [ -z "$tls" ] || echo "Self-signed certificate made for this state folder (the browser warns): $tls_cert"
  [ -z "$redirect_port" ] || echo "Plain HTTP on port $redirect_port only redirects there."
  echo "Watch the mailbox while clicking (as root, in another terminal; storectl --help tells more):"
  echo "  nsenter --ipc --target $standin_pid $build/bin/storectl watch monitor op"
  # Either one ending takes the host down with it.
  wait -n "$standin_pid" "$lighttpd_pid" || true
  echo "serve.sh: the stand-in or lighttpd stopped; see $state/*.log" >&2
  exit 1
}

main() {
  parse_args "$@"
  [ "${SERVE_IN_NAMESPACE:-}" = 1 ] || enter_namespace
  check_tools
  www=$state/root/www
  url=http${tls:+s}://127.0.0.1:$port/
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  install_tree
  mount_list
  mount_sessions
  start_standin
  start_lighttpd
  start_sweeper
  if [ ${#command[@]} -gt 0 ]; then
    run_command
  fi
  serve_until_stopped
}

main "$@"
