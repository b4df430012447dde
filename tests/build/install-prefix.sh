#!/bin/bash
# install-prefix.sh CMAKE BUILDDIR PREFIX LIBDIR MANDIR LINKAGE TOOL
# Installs the build in BUILDDIR into a fresh PREFIX and checks the tree:
# header, library (LINKAGE "shared": under its SONAME with the major version,
# or "static"), CMake package, pkg-config file and, for TOOL "yes", the
# zanther tool, which must run from there, and its man page.
set -euo pipefail
cmake=$1 builddir=$2 prefix=$3 libdir=$4 mandir=$5 linkage=$6 tool=$7

rm -rf "$prefix"
"$cmake" --install "$builddir" --prefix "$prefix"

missing=0
expect_file() {
  if [ ! -e "$prefix/$1" ]; then
    echo "not installed: $1" >&2
    missing=1
  fi
}
expect_file include/zanther.h
expect_file "$libdir/cmake/zanther/zantherConfig.cmake"
expect_file "$libdir/cmake/zanther/zantherConfigVersion.cmake"
expect_file "$libdir/pkgconfig/zanther.pc"
if [ "$linkage" = shared ]; then
  expect_file "$libdir/libzanther.so"
  expect_file "$libdir/libzanther.so.2"
  soname=$(readelf -d "$prefix/$libdir/libzanther.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  if [ "$soname" != libzanther.so.2 ]; then
    echo "SONAME is '$soname', not libzanther.so.2" >&2
    missing=1
  fi
else
  expect_file "$libdir/libzanther.a"
fi
if [ "$tool" = yes ]; then
  expect_file bin/zanther
  expect_file "$mandir/man1/zanther.1"
  "$prefix/bin/zanther" --version || missing=1
fi
exit $missing
