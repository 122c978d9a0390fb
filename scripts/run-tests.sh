#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing, then
#   format    the tracked C and C++ sources against .clang-format
#   native    build/         the programs and every test, run by ctest
#   static    build-static/  the same against the static build (one executable, ten links)
#   sanitize  build-asan/    the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   armhf     build-arm/     the cross build for the device, its tests under qemu-arm
#   host      build/         the programs behind lighttpd and the page in chromium and firefox
#   package   build-static/  what the static build's package can change, served from it
#                            unpacked: every program behind lighttpd, the host's defences, the
#                            login as shipped, the page opened in chromium and firefox
#   device    build-device/  the emulated Arm device: checks on its kernel, now and in 2039,
#                            the login and TLS as shipped,
#                            the host tests through its port, power cuts (tests/device/run.sh)
# Every stage runs even when an earlier one failed; the summary at the end tells them apart and
# gives each stage's time. Run it as root: each test case gets IPC and mount namespaces of its
# own.
#
# Stages run side by side, at most STAGES_AT_ONCE (default 2) at a time, each with its output
# in a log printed whole when it ends; "after NAME..." holds the next stage back until those
# have ended (the browser and device stages run after the builds, beside each other). The
# compilers go through ccache, whose cache (CCACHE_DIR, by default ~/.cache/ccache) outlives the
# run, so a second run on the same machine builds little.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
jobs=$(nproc)
at_once=${STAGES_AT_ONCE:-2}
log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT
started=$SECONDS

"$root/scripts/install-deps.sh" all || { echo "installing the dependencies failed"; exit 1; }
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths below the checkout are hashed relative to the build directory, so a file compiled
  # alike in two builds (the tests of the native and the static build, the device image's
  # armhf programs) is compiled once.
  export CCACHE_BASEDIR=$root
fi
echo "install: $((SECONDS - started)) s"

stage_names=()
declare -A stage_pid=()

# Adds up the counts a stage printed: ctest's "N% tests passed, F tests failed out of T"
# and the host tests' "P passed, F failed". Prints "passed failed".
count() {
  local log=$1 line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local failed_n total_n
    failed_n=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total_n=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    echo "$((total_n - failed_n)) $failed_n"
    return
  fi
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    echo "$(cut -d' ' -f1 <<<"$line") $(cut -d' ' -f3 <<<"$line")"
    return
  fi
  echo "0 0"
}

running() {
  local name count=0
  for name in "${!stage_pid[@]}"; do
    kill -0 "${stage_pid[$name]}" 2>/dev/null && count=$((count + 1))
  done
  echo "$count"
}

# Waits until the named stages (all when none are named) have ended.
after() {
  local name names=("$@")
  [ ${#names[@]} -gt 0 ] || names=("${!stage_pid[@]}")
  for name in "${names[@]}"; do
    [ -n "${stage_pid[$name]:-}" ] && wait "${stage_pid[$name]}" 2>/dev/null
  done
  return 0
}

# stage NAME COMMAND...: runs COMMAND as the stage NAME once a slot is free. Its output, status
# and time go to files the summary reads; the output is shown when the stage ends.
stage() {
  local name=$1
  shift
  while [ "$(running)" -ge "$at_once" ]; do sleep 1; done
  stage_names+=("$name")
  echo "--- $name started at $((SECONDS - started)) s"
  (
    local begin=$SECONDS status=0
    "$@" >"$log_dir/$name.log" 2>&1 || status=$?
    echo "$status $((SECONDS - begin))" >"$log_dir/$name.result"
    { echo; echo "=== $name ($((SECONDS - begin)) s)"; cat "$log_dir/$name.log"; } >"$log_dir/$name.shown"
    # One stage's output at a time on the terminal.
    flock "$log_dir" cat "$log_dir/$name.shown"
  ) &
  stage_pid[$name]=$!
}

# The page's test packages (playwright-core and the like, tests/host/package-lock.json).
install_browser_packages() {
  (cd "$root/tests/host" && timeout -k 10 300 npm ci --no-audit --no-fund --loglevel=error)
}

build_and_test() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null &&
    cmake --build "$dir" -j"$jobs" &&
    (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600)
}

stage format "$root/scripts/check-format.sh"
stage native build_and_test build
after format
stage static build_and_test build-static -DPROGRAMS_STATIC=ON
after native
stage sanitize build_and_test build-asan -DENABLE_SANITIZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
after static
stage armhf build_and_test build-arm -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake"
after sanitize armhf
# No build runs beside the browsers and the emulated device: their checks of time and of the
# page's pace would measure the load, not the product. They run beside each other: the host's
# steps mostly wait (on the page's timers, on the attackers' pauses) and use half a core on
# average, the device one emulated core. Both take the page's packages from tests/host, set
# up once before them.
stage npm install_browser_packages
after npm
stage host tests/host/run.sh build
stage device tests/device/run.sh build-device
after host
stage package tests/host/run-package.sh build-static
after

echo
echo "=== summary"
failed_stages=0
total_passed=0
total_failed=0
for name in "${stage_names[@]}"; do
  read -r status seconds <"$log_dir/$name.result" 2>/dev/null || { status=1; seconds=0; }
  read -r passed failed < <(count "$log_dir/$name.log")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  result=PASS
  [ "$status" -eq 0 ] || { result=FAIL; failed_stages=$((failed_stages + 1)); }
  printf '%-9s %s %5d s  %s passed, %s failed\n' "$name" "$result" "$seconds" "$passed" "$failed"
done
echo "wall time: $((SECONDS - started)) s, installs included"
echo "total: $total_passed passed, $total_failed failed"
if [ "$failed_stages" -ne 0 ]; then
  echo "FAILED: $failed_stages of ${#stage_names[@]} stages"
  exit 1
fi
echo "PASSED: all ${#stage_names[@]} stages"
