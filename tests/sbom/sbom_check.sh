#!/usr/bin/env bash
# The software bill of materials in a build's package: cpack makes the archive, and the check
#   - finds share/receiver-cgi/sbom.cdx.json in it and validates it against the official
#     CycloneDX 1.6 schema (validate.mjs, the CycloneDX library from npm);
#   - compares the project's files in it, each with its SHA-512, with the archive's files;
#   - compares its third-party components with the libraries the links used: for each
#     executable in the archive, the archives its link map took members from and the shared
#     libraries it needs (DT_NEEDED), by upstream name;
#   - checks each component's version, licence and package URL against dpkg.
#
#   sbom_check.sh BUILD_DIR READELF
#
# Prints PASS or FAIL per check; exits non-zero when any failed.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
failed=0
check() {
  local what=$1
  shift
  if "$@"; then echo "PASS $what"; else echo "FAIL $what"; failed=$((failed + 1)); fi
}

# The validator's packages, installed once; several builds may ask at the same time.
install_validator() {
  (
    flock 9
    [ -d "$here/node_modules/@cyclonedx/cyclonedx-library" ] ||
      (cd "$here" && timeout -k 10 300 npm ci --no-audit --no-fund --loglevel=error >&2)
  ) 9>"${TMPDIR:-/tmp}/receiver-cgi-sbom-npm.lock" || { echo "FAIL npm ci in $here"; exit 1; }
}

# The package as cpack makes it, unpacked in $work/tree.
unpack_package() {
  (cd "$build" && cpack -G TGZ -B "$work/archive" >"$work/cpack.log" 2>&1) ||
    { echo "FAIL cpack: $(tail -n 5 "$work/cpack.log")"; exit 1; }
  archive=$(ls "$work"/archive/*.tar.gz)
  mkdir "$work/tree"
  tar -xzf "$archive" -C "$work/tree"
  sbom=$work/tree/share/receiver-cgi/sbom.cdx.json
}

check_document() {
  check "$(basename "$archive") holds share/receiver-cgi/sbom.cdx.json" test -s "$sbom" || exit 1
  check "the document is valid CycloneDX 1.6" node "$here/validate.mjs" "$sbom"
}

# The project's files: every regular file of the archive but the document, with its hash.
check_project_files() {
  python3 - "$sbom" >"$work/listed" <<'PY'
import json, sys
bom = json.load(open(sys.argv[1]))
for f in bom["metadata"]["component"]["components"]:
    hashes = {h["alg"]: h["content"] for h in f.get("hashes", [])}
    print(f["name"], hashes.get("SHA-512", "-"), f.get("version", "-"))
PY
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION \(.*\))$/\1/p' "$here/../../cmake/package.cmake")
  (cd "$work/tree" && find . -type f ! -path ./share/receiver-cgi/sbom.cdx.json -printf '%P\n' | sort |
    while read -r file; do echo "$file $(sha512sum "$file" | cut -d' ' -f1) $version"; done) >"$work/actual"
  check "every file of the package listed with its SHA-512 and version $version" \
    diff <(sort "$work/listed") "$work/actual"
}

# The upstream name of a library the links used.
family() {
  case $(basename "$1") in
    libc.*|libc_nonshared.*|libm.*|libmvec.*|libpthread.*|libdl.*|librt.*|libresolv.*|ld-linux*) echo glibc ;;
    libstdc++*) echo libstdc++ ;;
    libgcc*) echo libgcc ;;
    libjson-c*) echo json-c ;;
  esac
}

# The families of the libraries the links used, one a line, in $work/linked.
list_linked() {
  : >"$work/families"
  while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q $'^\x7fELF' || continue
    map=$build/link-maps/$(basename "$file").map
    [ -f "$map" ] || { echo "FAIL no link map for ${file#"$work/tree/"}"; failed=$((failed + 1)); continue; }
    for library in $(grep -oE '^/[^ (]+\.a\(' "$map" | sed 's/($//' | sort -u) \
                   $("$readelf" -dW "$file" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
      family "$library" >>"$work/families"
    done
  done < <(find "$work/tree" -type f -print0)
  # Every executable has the C library's start files, whatever the map shows of them.
  echo glibc >>"$work/families"
  sort -u "$work/families" | sed '/^$/d' >"$work/linked"
}

# The third-party components against the links, and each against dpkg.
check_components() {
  python3 - "$sbom" >"$work/components" <<'PY'
import json, sys
for c in json.load(open(sys.argv[1])).get("components", []):
    licences = ";".join(l.get("expression", "") for l in c.get("licenses", []))
    print(c["name"], c.get("version", ""), c.get("purl", ""), licences)
PY
  check "the components are the libraries the links used ($(paste -sd' ' "$work/linked"))" \
    diff <(cut -d' ' -f1 "$work/components" | sort) "$work/linked"
  while read -r name version purl licence; do
    package=$(sed -n 's|^pkg:deb/debian/\([^@]*\)@.*?arch=\(.*\)$|\1:\2|p' <<<"$purl")
    installed=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null)
    check "$name: version $version, licence $licence, $purl" \
      test -n "$version" -a -n "$licence" -a -n "$package" -a "$installed" = "$version"
  done <"$work/components"
}

main() {
  [ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR READELF" >&2; exit 2; }
  build=$1
  readelf=$2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  install_validator
  unpack_package
  check_document
  check_project_files
  list_linked
  check_components
  [ "$failed" -eq 0 ]
}

main "$@"
