#!/bin/sh
# Prints lighttpd configuration for the user lighttpd runs as (see lighttpd.conf): HTTP_RUN_AS
# unset means www-data; set to a user name, that user (and its group of the same name); set
# but empty, lighttpd keeps the user it was started as (a development host without root).
# POSIX sh only, as on the device. A name it cannot use ends it with status 1, and lighttpd
# then refuses to start.
set -eu

user=${HTTP_RUN_AS-www-data}
if [ -n "$user" ]; then
  echo "$user" | grep -Eqx '[a-z_][a-z0-9_-]{0,31}' ||
    { echo "lighttpd-device.sh: HTTP_RUN_AS: not a user name: $user" >&2; exit 1; }
  echo "server.username = \"$user\""
  echo "server.groupname = \"$user\""
fi
