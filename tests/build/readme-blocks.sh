#!/bin/bash
# readme-blocks.sh SOURCEDIR WORKDIR
# Follows README.md as a newcomer does, so that it cannot drift from what
# the sources do: in a fresh WORKDIR that stands in for $HOME, with a copy of
# the sources, it runs the README's install block, checks the installed files
# it lists, builds and runs the tour program with the README's commands and
# compares what the tour prints with the output the README shows; and every
# name the public header exports must be named in the README. A block is the
# fenced block after a line "<!-- README test: NAME -->".
set -euo pipefail
source=$1 work=$2

block() {
  local text
  text=$(awk -v mark="<!-- README test: $1 -->" '
    $0 == mark { armed = 1; next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$source/README.md")
  if [ -z "$text" ]; then
    echo "README.md has no block '$1'" >&2
    exit 1
  fi
  printf '%s\n' "$text"
}

# Runs a block with bash in a folder, HOME set to WORKDIR; shows its output
# only when it fails.
run_block() {
  local name=$1 folder=$2
  if ! (cd "$folder" && HOME=$work bash -euo pipefail -c "$(block "$name")") > "$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    echo "README block '$name' failed" >&2
    exit 1
  fi
}

# The names as check-exports.sh takes them from the header.
unnamed=$(sed -nE 's/^(extern +)?ZANTHER_API [^(;]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *[(;].*/\2/p' \
  "$source/include/zanther.h" | while read -r name; do
    grep -qF "\`$name\`" "$source/README.md" || echo "$name"
  done)
if [ -n "$unnamed" ]; then
  echo "README.md does not name these exports of zanther.h:" $unnamed >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work/src" "$work/tour"
tar -C "$source" --exclude=./out --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -

run_block install "$work/src"
prefix=$work/opt/zanther
block "installed files" | while read -r path _; do
  if [ ! -e "$prefix/$path" ]; then
    echo "README lists $path, which the install does not hold" >&2
    exit 1
  fi
done

block tour.cpp > "$work/tour/tour.cpp"
run_block tour "$work/tour"
# ldd's output is taken whole first: grep -q stops reading at its match, and
# under pipefail the writer's broken pipe would fail the test.
libraries=$(ldd "$work/tour/tour")
if ! grep -q "=> $prefix/lib/libzanther.so.2 " <<<"$libraries"; then
  echo "the tour does not run against the installed shared library:" >&2
  printf '%s\n' "$libraries" >&2
  exit 1
fi
if ! diff -u <(block "tour output") "$work/tour.log"; then
  echo "the tour printed other lines than README.md shows" >&2
  exit 1
fi
