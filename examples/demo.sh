#!/usr/bin/env bash
# Builds Quorvel and runs it on a fresh copy of the demo inbox, then shows
# what went where. Can be repeated: every run starts from a new inbox.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# CMake, make and a compiler: installed when missing and run as root with
# apt-get, else named (packaging/build-deps.sh). The demo needs no
# GoogleTest; without it the build directory is set up without the tests,
# until tests/run.sh turns them on again.
bash "$root/packaging/build-deps.sh" demo
tests=()
bash "$root/packaging/build-deps.sh" --check tests || tests=(-DQUORVEL_TESTS=OFF)
cmake -S "$root" -B "$root/build" "${tests[@]}" >/dev/null
cmake --build "$root/build" -j8 --target quorvel quorvel_demo >"$root/build/demo-build.log" 2>&1 ||
  { cat "$root/build/demo-build.log"; exit 1; }

run="$root/examples/run"
rm -rf "$run"
mkdir -p "$run"
cd "$run"
cp "$root/examples/demo.cfg" .
"$root/build/quorvel_demo" make MINBOX

echo "== before the run"
"$root/build/quorvel_demo" list MINBOX
echo
echo "== quorvel demo.cfg"
status=0
"$root/build/quorvel" demo.cfg || status=$?
echo "(exit code $status)"
echo
echo "== after the run"
"$root/build/quorvel_demo" list MINBOX JSYSOP SPOINT7 MFRIENDS
echo
echo "== demo.log (the match mark is byte 0xF9, shown as in code page 437)"
tr -d '\r' < demo.log | iconv -f CP437 -t UTF-8
exit "$status"
