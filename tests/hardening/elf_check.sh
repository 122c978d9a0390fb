#!/usr/bin/env bash
# Reads the ELF of every program and tool a build installs and fails unless each one has
#   - full RELRO: a GNU_RELRO segment, and for a dynamic program BIND_NOW (a static one binds
#     nothing at run time);
#   - a stack that is not executable (GNU_STACK without E);
#   - the stack protector in the project's own code: some function the build compiled calls
#     __stack_chk_fail;
#   - fortified libc calls where the code calls the libc string and print functions: some
#     __*_chk among the functions it links;
#   - PIE, for a dynamic program.
# The project's functions are those the build's object files below cgi/ and tools/ define.
#
#   elf_check.sh BUILD_DIR READELF OBJDUMP
#
# Prints PASS or FAIL per file and check; exits non-zero when any failed.
set -uo pipefail

# The functions the project itself defines.
list_own_functions() {
  find "$build/cgi" "$build/tools" -name '*.o' -print0 |
    xargs -0 -r "$nm" --defined-only 2>/dev/null |
    awk '$2 ~ /^[Tt]$/ {print $3}' | sort -u >"$work/own"
  [ -s "$work/own" ] || { echo "FAIL no object files of the project in $build"; exit 1; }
}

passed=0
failed=0
check() {
  local file=$1 what=$2
  shift 2
  if "$@"; then
    echo "PASS $file: $what"
    passed=$((passed + 1))
  else
    echo "FAIL $file: $what"
    failed=$((failed + 1))
  fi
}

string_calls='^(memcpy|memmove|memset|strcpy|strncpy|strcat|strncat|stpcpy|sprintf|snprintf|vsprintf|vsnprintf|fprintf|printf|read|fgets)$'

# The functions of the project that call __stack_chk_fail, from the disassembly.
protected_functions() {
  "$objdump" -d --no-show-raw-insn "$1" | awk '
    /^[0-9a-f]+ <[^>]+>:$/ { name = substr($2, 2, length($2) - 3); next }
    /<__stack_chk_fail(@plt)?>/ { print name }' | sort -u | comm -12 - "$work/own"
}

# The checks on every ELF file the build installs.
check_files() {
  files=0
  while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q $'^\x7fELF' || continue
    files=$((files + 1))
    name=${file#"$work/root/"}
    headers=$("$readelf" -lW "$file")
    dynamic=$("$readelf" -dW "$file")
    if grep -q INTERP <<<"$headers"; then
      symbols=$("$readelf" --dyn-syms -W "$file" | awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}')
      check "$name" "PIE" grep -q 'Elf file type is DYN' <<<"$headers"
      check "$name" "BIND_NOW" grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
    else
      # Static: the libc functions it uses are linked in.
      symbols=$("$readelf" -sW "$file" | awk '$7 != "UND" && $4 == "FUNC" {print $8}')
    fi
    check "$name" "GNU_RELRO" grep -q GNU_RELRO <<<"$headers"
    check "$name" "non-executable stack" grep -qE 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +' <<<"$headers"
    check "$name" "stack protector in the project's functions" test -n "$(protected_functions "$file")"
    if grep -qE "$string_calls" <<<"$symbols"; then
      check "$name" "fortified calls" grep -qE '^__[a-z0-9_]+_chk$' <<<"$symbols"
    fi
  done < <(find "$work/root" -type f -print0)
}

main() {
  [ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR READELF OBJDUMP" >&2; exit 2; }
  build=$1
  readelf=$2
  objdump=$3
  nm=${objdump%objdump}nm
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cmake --install "$build" --prefix "$work/root" >/dev/null || { echo "FAIL install"; exit 1; }
  list_own_functions
  check_files
  [ "$files" -gt 0 ] || { echo "FAIL no ELF files installed"; exit 1; }
  echo "$files files: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

main "$@"
