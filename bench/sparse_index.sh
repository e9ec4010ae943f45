#!/usr/bin/env bash
# Memory of a run over a Squish inbox whose index file claims far more than
# it holds: the same inbox of N messages (default 1000) moved into a *.MSG
# area, once with its index as written and once with the index file made
# SIZE bytes long (default 1 GiB) by a hole behind its records, as a
# damaged or planted sparse .SQI is. The peak resident memory should stay
# beside the baseline's: the program keeps the records really there, not
# the size the file claims.
#
#   bench/sparse_index.sh [N [SIZE]]
#
# Builds quorvel and its helper in build-bench/ (Release) unless BUILD names
# a build directory that has them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
n=${1:-1000}
size=${2:-1073741824}

repeat=1
. bench/common.sh
bench_build
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-sparse-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inbox/IN"
(cd "$work/inbox" && "$helper" make SIN "$n")

printf '%-10s %12s %9s %8s\n' index "bytes" seconds "rss MiB"
for kind in as-written sparse; do
  run=$work/run-$kind
  rm -rf "$run" && mkdir "$run" && cp -a "$work/inbox"/. "$run"/
  [ "$kind" = sparse ] && truncate -s "$size" "$run/in.sqi"
  bytes=$(stat -c %s "$run/in.sqi")
  printf 'NETMAIL SIN\nTO SYSOP,MOUT\nPRIORITY TO\nMOVE YES\nLOG Q.LOG\n' >"$run/q.cfg"
  line=$(cd "$run" && "$helper" measure "$quorvel" q.cfg)
  case "$line" in *" exit=0") ;; *) echo "failed: $kind ($line)" >&2; exit 1 ;; esac
  grep -q "$n message(s) founded" "$run/q.log" || { echo "$kind: not every message was moved" >&2; exit 1; }
  seconds=${line#seconds=}; seconds=${seconds%% *}
  kib=${line#*maxrss_kib=}; kib=${kib%% *}
  awk -v k="$kind" -v b="$bytes" -v s="$seconds" -v kib="$kib" \
    'BEGIN { printf "%-10s %12d %9.3f %8.1f\n", k, b, s, kib / 1024 }'
done
