#!/usr/bin/env bash
# Packing speed: `quorvel --pack` of a Squish and of a JAM inbox of N
# netmails (default 2000 and 20000) of which half were killed by a run
# before, beside `cp -a` of the same area files (the baseline: a pack reads
# what is left and writes it twice, as new files and over the old ones).
#
#   bench/pack.sh [N_SMALL N_LARGE]
#
# Every figure is the best of REPEAT runs (default 3) on a fresh copy of the
# same killed-in inbox; BUILD and BENCH_DIR as for bench/run.sh. Columns:
#   kept         messages left after the kills
#   seconds      wall time of the pack
#   us/msg       that divided by N
#   rss MiB      peak resident memory of the pack
#   before/after the area files' bytes together
#   cp -a        wall time of `cp -a` of the area files, and the pack's
#                multiple of it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

small=${1:-2000}
large=${2:-20000}
repeat=${REPEAT:-3}

. bench/common.sh
bench_build
bench_work pack

area_files() {
  case $1 in
    S) echo in.sqd in.sqi ;;
    J) echo in.jhr in.jdx in.jdt in.jlr ;;
  esac
}

# Five of the helper's ten senders: half of the inbox.
kills='FROM John Doe,KILL\nFROM Mike Jones,KILL\nFROM Kate Wilson,KILL\nFROM AreaFix,KILL\nFROM Olga Sidorova,KILL\n'

printf '%-4s %7s %7s %9s %8s %8s %11s %11s %8s %7s\n' area N kept seconds us/msg "rss MiB" before after "cp -a" "x cp -a"
for f in S J; do
  for n in "$small" "$large"; do
    killed=$work/killed-$f-$n
    mkdir -p "$killed/IN"
    (cd "$killed" && "$helper" make "${f}IN" "$n" &&
       printf "NETMAIL ${f}IN\nPRIORITY FROM\n$kills" >q.cfg && "$quorvel" q.cfg >/dev/null)
    run=$work/run
    prepare="rm -rf '$run' && mkdir '$run' && (cd '$killed' && cp -a $(area_files $f) '$run'/) && cd '$run'"
    read -r cp_seconds _ < <(measure_best "rm -rf '$work/cp' && mkdir '$work/cp' && cd '$killed'" \
      cp -a $(area_files $f) "$work/cp/")
    before=$(cd "$killed" && cat $(area_files $f) | wc -c)
    read -r secs kib < <(measure_best "$prepare" "$quorvel" --pack "${f}IN")
    cd "$root"
    after=$(cd "$run" && cat $(area_files $f) | wc -c)
    out=$(cd "$run" && "$quorvel" --pack "${f}IN" | tail -n 1)
    case "$out" in "Nothing to pack in ${f}IN: "*) ;; *) echo "$f, $n: packed again: $out" >&2; exit 1 ;; esac
    kept=${out##*: }; kept=${kept%% *}
    awk -v a="$f" -v n="$n" -v k="$kept" -v s="$secs" -v kib="$kib" -v b="$before" -v af="$after" -v c="$cp_seconds" \
      'BEGIN { printf "%-4s %7d %7d %9.3f %8.1f %8.1f %11d %11d %8.3f %7.2f\n", a, n, k, s, s * 1e6 / n, kib / 1024, b, af, c, s / c }'
  done
done
