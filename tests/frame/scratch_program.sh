#!/usr/bin/env bash
# A new program from one line of the program table and one folder: copies the project's
# tracked files, adds the line and tests/frame/scratch/ as cgi/scratch/, builds that program
# as the given build does (dynamic, or the static build's one executable) and runs it through
# the frame in IPC and mount namespaces of its own.
#
#   scratch_program.sh SOURCE_DIR WORK_DIR [CMAKE_OPTION...]
set -euo pipefail

source_dir=$1
work=$2
shift 2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

copy_project() {
  rm -rf "$work"
  mkdir -p "$work/src"
  (cd "$source_dir" && git ls-files -z | xargs -0 cp --parents -t "$work/src")
  mkdir "$work/src/cgi/scratch"
  cp "$source_dir/tests/frame/scratch/test.cpp" "$work/src/cgi/scratch/"
  echo 'scratch      | store                | yes              | { "Res": "failed" }' \
    >>"$work/src/cgi/programs.txt"
}

build() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  CCACHE_BASEDIR=$work cmake -S "$work/src" -B "$work/build" -G Ninja -DBUILD_TESTING=OFF \
    "${launcher[@]}" "$@" >"$work/configure.log" 2>&1 || fail "configure: $(tail -n 5 "$work/configure.log")"
  CCACHE_BASEDIR=$work cmake --build "$work/build" --target scratch >"$work/build.log" 2>&1 ||
    fail "build: $(tail -n 20 "$work/build.log")"
  grep -q 'scratch' "$work/build/generated/cgi-programs.conf" ||
    fail "the web server's list of programs lacks scratch"
}

# run BODY: the program's whole output for a POSTed body, in namespaces of its own.
run() {
  local body=$1
  unshare --ipc --mount -- env -i REQUEST_METHOD=POST CONTENT_LENGTH=${#body} \
    "$work/build/bin/scratch" <<<"$body" 2>"$work/stderr"
}

expect() {
  local body=$1 want=$2 got
  got=$(run "$body") || fail "$body: exit status $?"
  [ "$got" = "$want" ] || fail "$body: answered $(printf %q "$got"), not $(printf %q "$want")"
  echo "ok: $body"
}

copy_project
build "$@"
header=$'Content-type: application/text;charset=utf-8\n'
expect '{"word":"hello"}' "$header"$'\n''{ "word": "hello", "id": "" }'
expect '{"word":"far too long"}' "$header"$'\n''{ "Res": "failed" }'
grep -qx 'scratch: no word of 1 to 8 bytes: word' "$work/stderr" ||
  fail "the failure's log line: $(cat "$work/stderr")"
rm -rf "$work"
echo "a program from one line and one folder runs through the frame"
