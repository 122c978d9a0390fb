#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as .clang-format says; names the files
# that are not (clang-format-14 -i FILE formats one). Then runs shellcheck at its default
# severity on every tracked shell script (.shellcheckrc lets it follow what they source) and
# prints what it finds. Fails when either finds anything.
set -euo pipefail
# A command that fails and ends the check says where, so a failed stage never ends unexplained.
trap 'echo "check-format.sh: line $LINENO failed (status $?)" >&2' ERR

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Names each file that is not formatted; sets unformatted to their count.
check_cpp() {
  local file total=0
  unformatted=0
  while IFS= read -r -d '' file; do
    total=$((total + 1))
    if ! clang-format-14 --dry-run -Werror "$file" >/dev/null 2>&1; then
      echo "not formatted: $file"
      unformatted=$((unformatted + 1))
    fi
  done < <(git ls-files -z '*.c' '*.cpp' '*.h')
  echo "$unformatted of $total files not formatted"
}

# The tracked files a shell runs (sh, bash, dash or busybox sh in the first line) and the .sh
# files without one that others source, NUL-separated.
shell_scripts() {
  local file first words interpreter
  while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    case $file in *.sh) printf '%s\0' "$file"; continue ;; esac
    IFS= read -r first <"$file" 2>/dev/null || true
    case $first in '#!'*) ;; *) continue ;; esac
    read -r -a words <<<"${first#??}"
    interpreter=${words[0]:-}
    interpreter=${interpreter##*/}
    case $interpreter in env | busybox) interpreter=${words[1]:-} ;; esac
    case $interpreter in sh | bash | dash) printf '%s\0' "$file" ;; esac
  done < <(git ls-files -z)
}

# Prints each of shellcheck's findings; sets findings to their count, at least 1 when shellcheck
# itself failed (status 2 and above).
check_shell() {
  local scripts=() report status=0
  mapfile -t -d '' scripts < <(shell_scripts)
  report=$(shellcheck -f gcc "${scripts[@]}") || status=$?
  findings=0
  if [ -n "$report" ]; then
    echo "$report"
    findings=$(wc -l <<<"$report")
  fi
  if [ "$status" -gt 1 ]; then
    echo "shellcheck failed (status $status)"
    [ "$findings" -gt 0 ] || findings=1
  fi
  echo "$findings shellcheck findings in ${#scripts[@]} shell scripts"
}

main() {
  cd "$root"
  "$root/scripts/install-deps.sh" format
  check_cpp
  check_shell
  [ "$unformatted" -eq 0 ] && [ "$findings" -eq 0 ]
}

main "$@"
