#!/usr/bin/env bash
# Builds Quorvel and runs it on a fresh copy of the demo inbox, then shows
# what went where. Can be repeated: every run starts from a new inbox.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" >/dev/null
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
echo "== DEMO.LOG (the match mark is byte 0xF9, shown as in code page 437)"
tr -d '\r' < DEMO.LOG | iconv -f CP437 -t UTF-8
exit "$status"
