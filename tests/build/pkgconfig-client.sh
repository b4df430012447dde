#!/bin/bash
# pkgconfig-client.sh PCDIR LINKAGE WORKDIR SOURCE CC [CFLAGS...]
# Builds the C client SOURCE against the installed zanther.pc in PCDIR with
# CC as a C11 program, then runs it on a file in WORKDIR. LINKAGE is "static"
# (the library's private dependencies are linked too) or "shared".
set -euo pipefail
pcdir=$1 linkage=$2 workdir=$3 source=$4 cc=$5
shift 5

export PKG_CONFIG_PATH=$pcdir
pkg_libs=(--libs)
[ "$linkage" = static ] && pkg_libs=(--static --libs)
libdir=$(pkg-config --variable=libdir zanther)

mkdir -p "$workdir"
rm -f "$workdir/pkgconfig_client" "$workdir/pkgconfig_client.aiff"
# shellcheck disable=SC2046 # pkg-config's output is a list of words
"$cc" "$@" -std=c11 -Wall -Wextra -pedantic -Werror $(pkg-config --cflags zanther) \
  "$source" -o "$workdir/pkgconfig_client" $(pkg-config "${pkg_libs[@]}" zanther) \
  -Wl,-rpath,"$libdir"
"$workdir/pkgconfig_client" "$workdir/pkgconfig_client.aiff"
