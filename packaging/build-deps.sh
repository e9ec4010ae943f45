#!/usr/bin/env bash
# What building Quorvel needs, installed when it is missing.
#
#   build-deps.sh demo           CMake, make and a C++20 compiler
#   build-deps.sh tests          the same, and GoogleTest
#   build-deps.sh --check tests  only tells by its exit code whether all
#                                of it is there (0) or not (1)
#
# Run as root on a system with apt-get, it installs the missing Debian
# packages. Otherwise it names them and ends with exit code 1.
set -euo pipefail

check_only=no
if [ "${1:-}" = --check ]; then
  check_only=yes
  shift
fi
what=${1:-}
case "$what" in
  demo) needed_by="the demo" ;;
  tests) needed_by="the test suite" ;;
  *) echo "usage: $0 [--check] demo|tests" >&2; exit 2 ;;
esac

have() { command -v "$1" >/dev/null 2>&1; }
# A Debian package that is installed, when dpkg is there to ask.
installed() {
  have dpkg-query && [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" = "ii " ]
}

missing=()
have cmake || missing+=(cmake)
have make || missing+=(make)
have "${CXX:-c++}" || have g++ || have clang++ || missing+=(g++)
if [ "$what" = tests ]; then
  # Debian's GoogleTest CMake files also name the GoogleMock libraries, so
  # both packages are needed. A GoogleTest installed some other way is
  # taken as found when its header is in the usual place.
  if installed libgtest-dev; then
    installed libgmock-dev || missing+=(libgmock-dev)
  elif [ ! -f /usr/include/gtest/gtest.h ] && [ ! -f /usr/local/include/gtest/gtest.h ]; then
    missing+=(libgtest-dev libgmock-dev)
  fi
fi

[ ${#missing[@]} -eq 0 ] && exit 0
[ "$check_only" = yes ] && exit 1

if [ "$(id -u)" = 0 ] && have apt-get; then
  echo "== installing what $needed_by needs: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -q update
  apt-get -q install -y --no-install-recommends "${missing[@]}"
  exit 0
fi

{
  echo "Building ${needed_by} needs these packages, which are not installed: ${missing[*]}"
  echo "Install them first (as root; the names are those of Debian and Ubuntu):"
  echo
  echo "    apt-get install ${missing[*]}"
  echo
  echo "then run this command again."
} >&2
exit 1
