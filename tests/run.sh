#!/usr/bin/env bash
# Builds Quorvel with its test suite in build/ and runs every test.
# Installs what that needs first when it is missing and this runs as root
# with apt-get; otherwise names the packages and stops
# (packaging/build-deps.sh). Arguments go to ctest, for example
#     bash tests/run.sh -R DocsMatch
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/packaging/build-deps.sh" tests
cmake -S "$root" -B "$root/build" -DQUORVEL_TESTS=ON
cmake --build "$root/build" -j8
ctest --test-dir "$root/build" --output-on-failure -j8 "$@"
