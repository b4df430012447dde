#!/bin/bash
# check-exports.sh NM LIBRARY HEADER
# The shared library's dynamic symbol table must define exactly the names
# that the public header declares with ZANTHER_API, and nothing else.
set -euo pipefail
nm=$1 library=$2 header=$3

# "ZANTHER_API int32_t zanInitFile(..." and "extern ZANTHER_API bool gIsBigEndian;"
# both give the identifier just before the first "(" or ";".
declared=$(sed -nE 's/^(extern +)?ZANTHER_API [^(;]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *[(;].*/\2/p' \
  "$header" | sort)
exported=$("$nm" -D --defined-only "$library" | awk '{ print $NF }' | sort)

if [ -z "$declared" ]; then
  echo "no ZANTHER_API declarations found in $header" >&2
  exit 1
fi
if [ "$declared" != "$exported" ]; then
  echo "exports of $library differ from $header (< header only, > library only):" >&2
  diff <(echo "$declared") <(echo "$exported") | grep '^[<>]' >&2
  exit 1
fi
echo "$library exports the $(echo "$declared" | wc -l) names of $header"
