#!/bin/sh
# The programs' names, one a line, from the program table (cgi/programs.txt).
#   scripts/list-programs.sh             every program
#   scripts/list-programs.sh --settings  those that change settings
table=$(dirname "$0")/../cgi/programs.txt
case ${1:-} in
  --settings) sed -n 's/^\([a-z][a-z0-9_]*\) *|[^|]*| *yes *|.*/\1/p' "$table" ;;
  '') sed -n 's/^\([a-z][a-z0-9_]*\) *|.*/\1/p' "$table" ;;
  *) echo "usage: $0 [--settings]" >&2; exit 2 ;;
esac
