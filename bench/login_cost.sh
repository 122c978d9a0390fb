#!/usr/bin/env bash
# What the session login costs a program request: fillmeter through lighttpd over HTTPS on one
# kept-alive connection (wrk), logged in (the session cookie, which guard.lua checks) against a
# server with the login off, in alternating rounds of the same run (on, off, off, on; then off,
# on, on, off; each side's figure the mean of its two runs), so whatever else the machine does
# meanwhile falls on both sides alike. A warm-up round first, not counted. Natively: two scripts/serve.sh hosts of the same build, each in its own
# namespaces. On the emulated Arm device (tests/device/): one boot as shipped, whose plain port
# serves the same package with the login off over HTTPS instead of redirecting
# (device.login-bench). Prints every round, the median and spread of each side, and the ratio
# of each round: login-off requests per second over logged-in ones, i.e. a logged-in request's
# time as a multiple of a login-off one's. A figure, not a test: nothing here fails on it.
# Runs as root; its options are in usage() below.
#
# Defaults: 10 rounds (plus the warm-up), each run 2 s natively and 3 s on the device; the
# native build in build-bench/login-x86/ (made here: Release, no tests), the device's image in
# build-device/ (tests/device/image.sh).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

usage() {
  cat >&2 <<'EOF'
bench/login_cost.sh [--rounds N] [--seconds S] [--native-only | --device-only]
[--build DIR] [--device-dir DIR]                        (as root)
EOF
  exit 2
}

# --- One run of one side: "REQ/S CPU_MS" for fillmeter at URL, CPU_MS the processor time that
# PID and its reaped children (the programs) spent per request, which other load on the machine
# stretches less than the rate; "error" when an answer was no 2xx (a cookie that stopped
# working, a refusal) or a socket failed.
ticks() { awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"; }
run_side() {
  local url=$1 seconds=$2 out=$3 pid=$4 before after requests
  shift 4
  before=$(ticks "$pid")
  wrk -t1 -c1 -d"${seconds}s" "$@" "${url}cgi-bin/fillmeter?{}" >"$out" 2>&1 || true
  after=$(ticks "$pid")
  requests=$(sed -n 's/^ *\([0-9]*\) requests in .*/\1/p' "$out")
  if grep -qE 'Non-2xx|Socket errors' "$out" || ! grep -q '^Requests/sec:' "$out" || [ "${requests:-0}" = 0 ]; then
    echo error
  else
    echo "$(sed -n 's/^Requests\/sec: *//p' "$out") $(awk -v t=$((after - before)) -v n="$requests" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%.3f", t * 1000 / hz / n }')"
  fi
}

# Status of one request (insecure TLS: the self-signed certificate the server made).
status_of() {
  curl -sk -g --http1.1 --max-time 30 -o /dev/null -w '%{http_code}' "$@" || true
}

# Logs in at URL (first use on fresh records sets the login) and prints the session's token.
log_in() {
  local url=$1 head
  head=$(curl -sk --http1.1 --max-time 60 -o /dev/null -D - \
    --data-binary '{"name":"bench","password":"bench-pass-1"}' "${url}cgi-bin/login" | tr -d '\r')
  sed -n 's/^set-cookie: __Host-session=\([A-Za-z0-9_-]\{43\}\);.*/\1/Ip' <<<"$head" | head -n1
}

# --- The rounds: LABEL ON_URL ON_PID OFF_URL OFF_PID TOKEN ROUNDS SECONDS RESULTS; the PIDs
# are the processes whose processor time each side is charged with.
measure() {
  local label=$1 on=$2 on_pid=$3 off=$4 off_pid=$5 token=$6 rounds=$7 seconds=$8 results=$9
  local work round a b c
  work=$(mktemp -d)
  local cookie=(-H "Cookie: __Host-session=$token")
  # The two servers must differ in the login alone: logged in 200, without the cookie 401,
  # with the login off 200.
  a=$(status_of "${cookie[@]}" "${on}cgi-bin/fillmeter?{}")
  b=$(status_of "${on}cgi-bin/fillmeter?{}")
  c=$(status_of "${off}cgi-bin/fillmeter?{}")
  if [ "$a $b $c" != "200 401 200" ]; then
    echo "login_cost.sh: $label: logged in $a, without the cookie $b, login off $c (want 200 401 200)" >&2
    rm -rf "$work"
    return 1
  fi
  for round in $(seq 0 "$rounds"); do
    if [ "$round" = 0 ]; then echo "  $label: warm-up round" >&2; else echo "  $label: round $round of $rounds" >&2; fi
    # on, off, off, on (then the other way round): a load that grows or falls during the round
    # falls on both sides alike.
    local first=on second=off side figures=()
    [ $((round % 2)) -eq 0 ] || { first=off; second=on; }
    for side in $first $second $second $first; do
      if [ "$side" = on ]; then
        figures+=("on $(run_side "$on" "$seconds" "$work/wrk" "$on_pid" "${cookie[@]}")")
      else
        figures+=("off $(run_side "$off" "$seconds" "$work/wrk" "$off_pid")")
      fi
    done
    printf '%s\n' "${figures[@]}" | awk -v label="$label" -v round="$round" '
      $2 == "error" { error = 1 }
      { rps[$1] += $2 / 2; cpu[$1] += $3 / 2 }
      END {
        if (error) print label, round, "error error error error"
        else printf "%s %s %.2f %.2f %.3f %.3f\n", label, round, rps["on"], rps["off"], cpu["on"], cpu["off"]
      }' >>"$results"
  done
  rm -rf "$work"
}

# The lighttpd listening on a loopback port.
listener() {
  ss -Hltnp "sport = :$1" | sed -n 's/.*"lighttpd",pid=\([0-9]*\).*/\1/p' | head -n1
}

# --- Natively: the login-on host runs this script again inside it (--in-login-host), which
# logs in and starts the login-off host, inside which it runs the rounds (--in-both-hosts).
# ROUNDS SECONDS RESULTS
in_login_host() {
  token=$(log_in "$HOST_URL")
  [ -n "$token" ] || { echo "login_cost.sh: no session cookie from ${HOST_URL}cgi-bin/login" >&2; exit 1; }
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  state=$HOST_STATE-off
  BENCH_ON_URL=$HOST_URL BENCH_TOKEN=$token \
    env -u SERVE_IN_NAMESPACE "$root/scripts/serve.sh" --no-login --tls --port "$port" --state "$state" \
    "$HOST_BUILD" -- bash "${BASH_SOURCE[0]}" --in-both-hosts "$@"
  exit
}

# ROUNDS SECONDS RESULTS
in_both_hosts() {
  on_port=${BENCH_ON_URL##*:}
  off_port=${HOST_URL##*:}
  measure native "$BENCH_ON_URL" "$(listener "${on_port%/}")" "$HOST_URL" "$(listener "${off_port%/}")" \
    "$BENCH_TOKEN" "$1" "$2" "$3"
  exit
}

rounds=10
seconds=
native=1
device=1
build=$root/build-bench/login-x86
device_dir=$root/build-device

parse_args() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --rounds) rounds=${2:?}; shift 2 ;;
      --seconds) seconds=${2:?}; shift 2 ;;
      --native-only) device=; shift ;;
      --device-only) native=; shift ;;
      --build) build=${2:?}; shift 2 ;;
      --device-dir) device_dir=${2:?}; shift 2 ;;
      *) usage ;;
    esac
  done
  [ "$rounds" -ge 8 ] || { echo "login_cost.sh: at least 8 rounds" >&2; exit 2; }
}

prepare_run() {
  [ "$(id -u)" = 0 ] || { echo "login_cost.sh: needs root for the hosts' namespaces" >&2; exit 1; }
  "$root/scripts/install-deps.sh" bench >/dev/null

  results=$(mktemp)
  trap 'rm -f "$results"' EXIT
  started=$(date -u +%FT%TZ)
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
}

# Natively: the login-on host, which runs the rest (in_login_host).
run_native() {
  if [ -n "$native" ]; then
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    echo "building $build" >&2
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      "${launcher[@]}" >/dev/null
    cmake --build "$build" -j2 >/dev/null
    build=$(cd "$build" && pwd)
    work=$build/login-cost
    rm -rf "$work"
    mkdir -p "$work"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    "$root/scripts/serve.sh" --port "$port" --state "$work/on" "$build" -- \
      bash "${BASH_SOURCE[0]}" --in-login-host "$rounds" "${seconds:-2}" "$results"
  fi
}

# On the emulated device: one boot as shipped, the plain port the login-off server.
run_device() {
  if [ -n "$device" ]; then
    mkdir -p "$device_dir"
    device_dir=$(cd "$device_dir" && pwd)
    echo "assembling the device (tests/device/image.sh)" >&2
    "$root/tests/device/image.sh" "$device_dir" >/dev/null 2>&1 ||
      { echo "login_cost.sh: tests/device/image.sh failed" >&2; exit 1; }
    # shellcheck source=../tests/device/boot.sh
    . "$root/tests/device/boot.sh"
    trap 'device_stop; rm -f "$results"' EXIT
    work=$device_dir/login-cost
    rm -rf "$work"
    mkdir -p "$work/share"
    port=$(free_port_pair)
    device_boot "$device_dir" "$work/console.log" "$port" --same-ports --share "$work/share" -- \
      device.login-bench HTTP_PORT="$port" HTTP_REDIRECT_PORT=$((port + 1))
    device_wait "$work/console.log" "device: ready" 120 ||
      { echo "login_cost.sh: the device did not come up; see $work/console.log" >&2; exit 1; }
    on=https://127.0.0.1:$port/ off=https://127.0.0.1:$((port + 1))/
    token=$(log_in "$on")
    [ -n "$token" ] || { echo "login_cost.sh: no session cookie from the device" >&2; exit 1; }
    # Both servers run in the one emulated processor: each side is charged with the emulator's time.
    # shellcheck disable=SC2154 # device_pid: set by device_boot
    measure device "$on" "$device_pid" "$off" "$device_pid" "$token" "$rounds" "${seconds:-3}" "$results"
    device_stop
  fi
}

# Every round, each side's median and spread, and the ratios.
report() {
  python3 - "$results" "$started" "$load_before" <<'EOF'
import os
import platform
import statistics
import subprocess
import sys

path, started, load_before = sys.argv[1:4]
rounds = {}
with open(path) as results:
    for line in results:
        label, number, *figures = line.split()
        rounds.setdefault(label, []).append((int(number), figures))


def cpu():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def first_line(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, check=False)
        return (out.stdout or out.stderr).splitlines()[0]
    except (OSError, IndexError):
        return "unknown"


def spread(values, unit=""):
    return "median %.3f%s, spread %.3f-%.3f%s" % (statistics.median(values), unit, min(values),
                                                   max(values), unit)


print("The session login's cost: fillmeter through lighttpd over HTTPS, one connection (wrk -t1 -c1),")
print("logged in (session cookie) against the login off; ratio = logged-in cost / login-off cost")
print("machine: %s, %d cores, Linux %s; %s; %s" % (
    cpu(), len(os.sched_getaffinity(0)), platform.release(),
    first_line(["lighttpd", "-v"]), first_line(["wrk", "-v"])))
print("device: qemu-system-arm -M virt, cortex-a15, one core, on the machine above; Debian 12's armhf "
      "lighttpd 1.4.69 and this project's static package")
print("run started %s; load average before %s, after %s" % (
    started, load_before, " ".join(open("/proc/loadavg").read().split()[:3])))
for label, rows in rounds.items():
    print()
    print("%s:   round  logged in: req/s  CPU ms/req   login off: req/s  CPU ms/req   ratio: by rate  by CPU" % label)
    by_rate, by_cpu, ons, offs = [], [], [], []
    for number, figures in rows:
        if "error" in figures:
            print("%s  %7s  error" % (" " * len(label), number or "warm-up"))
            continue
        on, off, on_cpu, off_cpu = (float(value) for value in figures)
        rate, work = off / on, on_cpu / off_cpu
        print("%s  %7s  %16.2f  %10.3f  %17.2f  %10.3f  %14.3fx  %6.3fx" % (
            " " * len(label), number or "warm-up", on, on_cpu, off, off_cpu, rate, work))
        if number > 0:
            by_rate.append(rate)
            by_cpu.append(work)
            ons.append(on)
            offs.append(off)
    if len(by_rate) < len(rows) - 1:
        print("%s: %d rounds failed (an answer was no 2xx); no figure" % (label, len(rows) - 1 - len(by_rate)))
        continue
    print("%s: logged in %s req/s; login off %s req/s" % (label, spread(ons), spread(offs)))
    for name, values in (("by rate", by_rate), ("by CPU", by_cpu)):
        median = statistics.median(values)
        print("%s: ratio %s over %d rounds: %s; goal, a median of at most 1.05x: %s" % (
            label, name, len(values), spread(values, "x"), "met" if median <= 1.05 else "NOT met"))
EOF
}

main() {
  case ${1:-} in
    --in-login-host) shift; in_login_host "$@" ;;
    --in-both-hosts) shift; in_both_hosts "$@" ;;
  esac
  parse_args "$@"
  prepare_run
  run_native
  run_device
  report
}

main "$@"
