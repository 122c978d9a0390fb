#!/usr/bin/env bash
# The demo: installs what is missing, builds the programs as for production, and serves the
# device's pages as a device does: login on, HTTPS on https://127.0.0.1:${TLS_PORT:-8443}/ with a
# key and self-signed certificate made in demo-state/tls/ on the first start, and plain HTTP on
# http://127.0.0.1:${PORT:-8080}/ only redirecting there; with a lively receiver daemon stand-in.
# It starts in the first-use state (no login; the page asks for one) unless --login-as gives one.
# --no-login serves plain HTTP on ${PORT:-8080} without a login, as a device set up that way.
# Ctrl-C (or SIGTERM) stops it and leaves nothing behind on the host: the records, semaphores
# and mounts live in a namespace of their own, the antenna list in demo-state/.
#   scripts/demo.sh [--names "rx.lan"] [--login-as USER:PASS | --no-login]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "demo.sh: run it as root (it installs packages and uses its own namespaces)" >&2
  exit 1
fi

"$root/scripts/install-deps.sh" build

build=$root/build-demo
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2

for arg in "$@"; do
  if [ "$arg" = --no-login ]; then
    exec "$root/scripts/serve.sh" --demo --port "${PORT:-8080}" --state "$root/demo-state" "$@" "$build"
  fi
done
exec "$root/scripts/serve.sh" --demo --port "${TLS_PORT:-8443}" --redirect-port "${PORT:-8080}" \
  --state "$root/demo-state" "$@" "$build"
