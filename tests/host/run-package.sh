#!/usr/bin/env bash
# The host tests against a build's package instead of its install: cpack makes the archive,
# and the host serves what unpacking it on an empty root gives.
#
#   tests/host/run-package.sh [--parts PART,...] BUILD_DIR
#
# By default only the parts of run.sh that the package can change: every program through
# lighttpd (http), the host's defences (guard), the login program as shipped (login) and the
# page opened once in each browser (page-open). The other parts test lighttpd, its TLS settings,
# the tools and the page's own behaviour, which are the same whichever build made the programs;
# the host stage runs them. --parts names others (run.sh --help lists them).
#
# run.sh and serve.sh take a build directory and install from it, so this hands them one that
# holds only what they use: an "install" that unpacks the archive, the programs as the archive
# has them (bin/NAME, for the checks that run a program directly), the daemon stand-in (a tool,
# never packaged) and the list's path from the build's settings.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
parts=http,guard,login,page-open
if [ "${1:-}" = --parts ] && [ $# -ge 2 ]; then
  parts=$2
  shift 2
fi
[ $# -eq 1 ] || { echo "usage: $0 [--parts PART,...] BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
mapfile -t programs < <("$here/../../scripts/list-programs.sh")

fail() {
  echo "FAIL package: $1"
  echo
  echo "0 passed, 1 failed"
  exit 1
}

work=$build/package-host
rm -rf "$work"
mkdir -p "$work/unpacked" "$work/build/bin"
(cd "$build" && cpack -G TGZ -B "$work/archive" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(tail -n 3 "$work/cpack.log")"
archive=$(find "$work/archive" -maxdepth 1 -name '*.tar.gz' | head -n 1)
[ -n "$archive" ] || fail "cpack wrote no archive"
echo "package: $(basename "$archive")"
tar -xzf "$archive" -C "$work/unpacked" || fail "cannot unpack $archive"
# The host serves with the project's own configuration; the device with the packaged one.
cmp -s "$work/unpacked/etc/lighttpd/lighttpd.conf" "$here/../../deploy/lighttpd.conf" ||
  fail "the archive's etc/lighttpd/lighttpd.conf is not the project's"

fake=$work/build
printf 'file(ARCHIVE_EXTRACT INPUT "%s" DESTINATION "%s")\n' "$archive" "\${CMAKE_INSTALL_PREFIX}" \
  >"$fake/cmake_install.cmake"
grep '^AERKIND_LIST_PATH:' "$build/CMakeCache.txt" >"$fake/CMakeCache.txt"
ln -s "$build/bin/receiver-standin" "$fake/bin/receiver-standin"
for program in "${programs[@]}"; do
  ln -s "$work/unpacked/www/cgi-bin/$program" "$fake/bin/$program"
done

"$here/run.sh" --parts "$parts" "$fake"
