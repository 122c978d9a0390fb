#!/usr/bin/env bash
# The cost of every program, the hot path of the product (one process per request), for the
# dynamic build, the static build (PROGRAMS_STATIC) and the two C floors (bench/floor.c linked
# dynamically and statically), all measured in this one run:
#   instructions of one request on x86-64 (callgrind) and on armhf (qemu-arm's block log),
#   stripped sizes on both, peak RSS, requests per second through lighttpd (wrk) beside the
#   floor's, and the latency of a settings change through lighttpd with the daemon stand-in
#   answering at once; and requests per second of the static build beside the static floor
#   through the emulated Arm device's lighttpd (bench/on_device.sh, tests/device/).
# Prints a table per program, the sizes of cgi-bin/, and the targets the figures are held to.
# The records live in namespaces of the run's own; the list in build-bench/list/.
#
# With --hardening off, the product and the floors are built without the hardening flags and
# without 64-bit time (HARDENING=OFF, TIME64=OFF), in build directories of their own: the
# figures of a run with each give the flags' cost. Runs as root; its options are in usage().
set -euo pipefail

usage() {
  cat >&2 <<'EOF'
bench/programs.sh [--rounds N] [--seconds S] [--device-rounds N] [--hardening on|off]
                    (as root; defaults: 3 rounds of 2 s, on; the device 8 rounds after a warm-up)
EOF
  exit 2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
rounds=3
seconds=2
device_rounds=8
hardening=on
declare -A dirs=()

parse_args() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --rounds) rounds=${2:?}; shift 2 ;;
      --seconds) seconds=${2:?}; shift 2 ;;
      --device-rounds) device_rounds=${2:?}; shift 2 ;;
      --hardening) hardening=${2:?}; shift 2 ;;
      *) usage ;;
    esac
  done
}

# The run's directory, the records' list and the programs.
prepare_run() {
  [ "$(id -u)" = 0 ] || { echo "programs.sh: needs root for its namespaces" >&2; exit 1; }
  "$root/scripts/install-deps.sh" bench >/dev/null

  case $hardening in
    on) plain= ;;
    off) plain=-plain ;;
    *) echo "programs.sh: --hardening on or off" >&2; exit 2 ;;
  esac
  bench=$root/build-bench
  work=$bench/run
  results=$work/results
  list_path=$bench/list/aerkind.txt
  mapfile -t programs < <("$root/scripts/list-programs.sh")
  rm -rf "$work"
  mkdir -p "$work" "$(dirname "$list_path")"
  : >"$results"
}

record() { echo "$*" >>"$results"; }

# --- builds: the product as it ships, release, no tests
build_products() {
  dirs=([dynamic]=$bench/x86-dynamic$plain [static]=$bench/x86-static$plain
        [arm-dynamic]=$bench/arm-dynamic$plain [arm-static]=$bench/arm-static$plain)
  for kind in dynamic static arm-dynamic arm-static; do
    options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DAERKIND_LIST_PATH="$list_path")
    [ "$hardening" = on ] || options+=(-DHARDENING=OFF -DTIME64=OFF)
    [[ $kind == *static ]] && options+=(-DPROGRAMS_STATIC=ON)
    [[ $kind == arm-* ]] && options+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake")
    echo "building $kind" >&2
    cmake -S "$root" -B "${dirs[$kind]}" -G Ninja "${options[@]}" >/dev/null
    cmake --build "${dirs[$kind]}" -j2 >/dev/null
  done
}

# The C floors, dynamic and static, for x86-64 and armhf.
build_floors() {
  floors=$bench/floors
  mkdir -p "$floors"
  floor_flags=(-std=c99 -O2 -Wall -Wextra -I"$root/cgi/commn" "$here/floor.c" -ljson-c)
  # The floors with the product's flags (cmake/hardening.cmake): PIE where dynamic.
  hardened=() pie=() time64=()
  if [ "$hardening" = on ]; then
    hardened=(-fstack-protector-strong -fstack-clash-protection -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3
              '-Wl,-z,relro,-z,now,-z,noexecstack')
    pie=(-fPIE -pie)
    time64=(-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  fi
  record hardening floor all "$hardening"
  gcc -o "$floors/floor-dynamic" "${floor_flags[@]}" "${hardened[@]}" "${pie[@]}"
  gcc -static -o "$floors/floor-static" "${floor_flags[@]}" "${hardened[@]}"
  arm-linux-gnueabihf-gcc -o "$floors/floor-arm-dynamic" "${floor_flags[@]}" "${hardened[@]}" "${pie[@]}" "${time64[@]}"
  arm-linux-gnueabihf-gcc -static -o "$floors/floor-arm-static" "${floor_flags[@]}" "${hardened[@]}" "${time64[@]}"
}

# --- one request per program, as the page makes it: a query, aerkind an upload of 20 names
make_requests() {
  for i in $(seq -w 1 20); do echo "PATCH-L1L2-$i"; done >"$work/names.txt"
  boundary='bench-boundary'
  {
    printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="antennas.txt"\r\n' "$boundary"
    printf 'Content-Type: text/plain\r\n\r\n'
    cat "$work/names.txt"
    printf '\r\n--%s--\r\n' "$boundary"
  } >"$work/upload"
  upload_type="multipart/form-data; boundary=$boundary"
}

# Runs a command as one request of program in an IPC namespace of its own, after a run that
# makes the records as the daemon would have (the floor expects them), with the list in place
# for aerlist.
in_fresh_records() {
  local program=$1 input=/dev/null request=(REQUEST_METHOD=GET QUERY_STRING='{}')
  shift
  if [ "$program" = aerkind ]; then
    input=$work/upload
    request=(REQUEST_METHOD=POST CONTENT_TYPE="$upload_type" CONTENT_LENGTH="$(stat -c %s "$input")")
  fi
  cp "$work/names.txt" "$list_path"
  # shellcheck disable=SC2016  # the inner shell expands its own arguments
  unshare --ipc bash -c '"$1" </dev/null >/dev/null && input=$2 && shift 2 && exec "$@" <"$input"' \
    -- "${dirs[dynamic]}/bin/fillmeter" "$input" env -i "${request[@]}" "$@"
}

# The floor does fillmeter's work, and is measured with its request.
count_instructions() {
  echo "counting instructions, peak RSS" >&2
  for program in "${programs[@]}" floor; do
    for kind in dynamic static; do
      if [ "$program" = floor ]; then
        x86=$floors/floor-$kind arm=$floors/floor-arm-$kind as=fillmeter
      else
        x86=${dirs[$kind]}/bin/$program arm=${dirs[arm-$kind]}/bin/$program as=$program
      fi
      in_fresh_records "$as" valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        "$x86" >/dev/null 2>"$work/callgrind.err"
      record instr_x86 "$program" "$kind" "$(sed -n 's/^==[0-9]*== Collected : //p' "$work/callgrind.err")"
      # The dynamic loader's relocation at start, its symbol lookups included (-z now).
      record reloc_x86 "$program" "$kind" "$(callgrind_annotate --inclusive=yes "$work/callgrind.out" |
        awk '/dl-reloc.c:_dl_relocate_object / { gsub(",", "", $1); print $1; exit }')"
      in_fresh_records "$as" qemu-arm -L / -d in_asm,exec,nochain -D "$work/qemu.log" "$arm" >/dev/null
      record instr_arm "$program" "$kind" "$(python3 "$here/arm_instructions.py" "$work/qemu.log")"
      rm -f "$work/qemu.log"
      in_fresh_records "$as" /usr/bin/time -f '%M' -o "$work/rss" "$x86" >/dev/null
      record rss_kb "$program" "$kind" "$(tail -n 1 "$work/rss")"
    done
  done
}

stripped_size() {
  "$1" -o "$work/stripped" "$2"
  stat -c %s "$work/stripped"
}
# Stripped sizes on both.
measure_sizes() {
  for program in "${programs[@]}" floor; do
    for kind in dynamic static; do
      if [ "$program" = floor ]; then
        x86=$floors/floor-$kind arm=$floors/floor-arm-$kind
      else
        x86=$(readlink -f "${dirs[$kind]}/bin/$program") arm=$(readlink -f "${dirs[arm-$kind]}/bin/$program")
      fi
      record size_x86 "$program" "$kind" "$(stripped_size strip "$x86")"
      record imports_x86 "$program" "$kind" "$(nm -D --undefined-only "$x86" 2>/dev/null | wc -l)"
      record size_arm "$program" "$kind" "$(stripped_size arm-linux-gnueabihf-strip "$arm")"
    done
  done
}

serve_through_lighttpd() {
  echo "serving through lighttpd" >&2
  # The shipped configuration serves only the ten programs' names; the benchmark adds the static
  # build and the floors under other paths, so it serves with that block left out.
  mkdir -p "$work/config"
  sed '/^# --- The device.s own limits/,/^# --- end of the device.s limits/d' \
    "$root/deploy/lighttpd.conf" >"$work/config/lighttpd.conf"
  cp "$root"/deploy/lighttpd-*.sh "$root"/deploy/*.lua "${dirs[dynamic]}"/generated/cgi-*.conf "$work/config/"
  export SERVE_CONFIG=$work/config/lighttpd.conf
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  PROGRAMS="${programs[*]}" RESULTS=$results ROUNDS=$rounds SECONDS_EACH=$seconds \
    STATIC_BUILD=${dirs[static]} FLOORS=$floors UPLOAD=$work/upload UPLOAD_TYPE=$upload_type \
    NAMES=$work/names.txt \
    "$root/scripts/serve.sh" --no-login --port "$port" --state "$work/host" "${dirs[dynamic]}" -- \
    "$here/through_lighttpd.sh"
}

# The device's image is the product as it ships, so only the hardened floor compares with it.
serve_on_device() {
  if [ "$hardening" = on ]; then
    echo "serving on the emulated device" >&2
    "$here/on_device.sh" --rounds "$device_rounds" --seconds "$seconds" "$floors/floor-arm-static" \
      "$results" >/dev/null
  fi
}

main() {
  parse_args "$@"
  prepare_run
  build_products
  build_floors
  make_requests
  count_instructions
  measure_sizes
  serve_through_lighttpd
  serve_on_device
  python3 "$here/table.py" "$results"
}

main "$@"
