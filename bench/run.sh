#!/usr/bin/env bash
# Sorting speed: a MOVE of every message of an inbox into a destination, for
# all nine pairs of inbox and destination formats, at two inbox sizes.
#
#   bench/run.sh [N_SMALL N_LARGE]      (default 2000 20000)
#
# Builds quorvel and its helper in build-bench/ (Release) unless BUILD names
# a build directory that has them. The areas lie in BENCH_DIR, by default a
# memory file system (/dev/shm) where there is one, so that the figures show
# the program rather than the disk; BENCH_DIR=/var/spool/ftn (say) measures
# on the file system the mail really lives on. Every figure is the best of
# REPEAT runs (default 3) on a fresh copy of the same inbox, made once per
# format and size with the program's own writer. Columns:
#   seconds      wall time of the run
#   us/msg       that divided by N
#   no sync      wall time of the same run with SYNC NO (no file or directory
#                is put on the disk), and the run's multiple of it ("x")
#   calls/msg    system calls of the run (strace -c -f) divided by N, when
#                strace is installed (a separate run, not timed)
#   syncs        the run's calls that put files or directories on the disk
#                (fsync, fdatasync, syncfs; from the same strace run)
#   rss MiB      peak resident memory of the run
#   ratio        seconds at N_LARGE / seconds at N_SMALL (10 is linear)
#   cp -a        wall time of `cp -a` of the same inbox, and the run's
#                multiple of it
# BENCH_PAIRS="SJ MM" measures only those pairs (inbox and destination
# letters); BENCH_DUPEFILE=1 gives every run a duplicate history
# (DUPEFILE Q.DUP 50000, made anew for each run).
#
# A second table moves one large message for each pair, at each size of
# BENCH_BIG_MIB (MiB of text, default "1 32"; "1 4 8 16 32" shows how the
# cost grows): body lines of 70 characters, or, with BENCH_BIG_KIND=kludges,
# nothing but 3-byte control lines (BENCH_BIG_ONLY=1 gives this table
# alone). Columns:
#   seconds      wall time of the run (best of REPEAT)
#   rss MiB      peak resident memory of the run
#   x size       that divided by the message's size
#   ratio        seconds divided by those of the size before it in the
#                list, beside the sizes' ratio (the same figure is linear:
#                "2.04/2" for a doubling)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

small=${1:-2000}
large=${2:-20000}
repeat=${REPEAT:-3}

. bench/common.sh
bench_build
bench_work bench

have_strace=no
command -v strace >/dev/null 2>&1 && have_strace=yes

inbox_files() {  # format name: the inbox's files and directories
  case $1 in
    M) echo IN ;;
    S) echo in.sqd in.sqi IN ;;
    J) echo in.jhr in.jdx in.jdt in.jlr IN ;;
  esac
}

pairs=${BENCH_PAIRS:-"MM MS MJ SM SS SJ JM JS JJ"}
if [ -z "${BENCH_BIG_ONLY:-}" ]; then
for n in "$small" "$large"; do
  for f in M S J; do
    # The directory IN beside a Squish or JAM inbox holds its stored MSGID.
    mkdir -p "$work/inbox-$f-$n/IN"
    (cd "$work/inbox-$f-$n" && "$helper" make "${f}IN" "$n")
  done
done

printf '%-6s %7s %9s %9s %6s %8s %9s %6s %8s %7s %9s %8s\n' pair N seconds "no sync" x us/msg calls/msg syncs "rss MiB" ratio "cp -a" "x cp -a"
declare -A seconds_at
extra=""
if [ -n "${BENCH_DUPEFILE:-}" ]; then extra='DUPEFILE Q.DUP 50000\n'; fi
for f in M S J; do
  for d in M S J; do
    case " $pairs " in *" $f$d "*) ;; *) continue ;; esac
    for n in "$small" "$large"; do
      run=$work/run
      prepare="rm -rf '$run' && mkdir '$run' && (cd '$work/inbox-$f-$n' && cp -a $(inbox_files $f) '$run'/) &&
               printf 'NETMAIL ${f}IN\nTO SYSOP,${d}OUT\nPRIORITY TO\nMOVE YES\nLOG Q.LOG\n$extra' >'$run/q.cfg' && cd '$run'"
      prepare_no_sync="$prepare && printf 'SYNC NO\n' >>q.cfg"
      # cp -a of the inbox alone, into a fresh directory each time.
      read -r cp_seconds _ < <(measure_best "rm -rf '$work/cp' && mkdir '$work/cp' && cd '$work/inbox-$f-$n'" \
        cp -a $(inbox_files $f) "$work/cp/")
      read -r secs kib < <(measure_best "$prepare" "$quorvel" q.cfg)
      read -r no_sync_secs _ < <(measure_best "$prepare_no_sync" "$quorvel" q.cfg)
      cd "$root"
      if ! grep -q "$n message(s) founded" "$run/q.log"; then
        echo "$f -> $d, $n: not every message was moved" >&2
        exit 1
      fi
      calls="-"
      syncs="-"
      if [ "$have_strace" = yes ]; then
        eval "$prepare"
        strace -c -f -o "$work/strace.txt" "$quorvel" q.cfg >/dev/null
        cd "$root"
        total=$(awk '$NF == "total" { print $4 }' "$work/strace.txt")
        calls=$(awk -v t="$total" -v n="$n" 'BEGIN { printf "%.1f", t / n }')
        syncs=$(awk '$NF == "fsync" || $NF == "fdatasync" || $NF == "syncfs" { s += $4 } END { print s + 0 }' "$work/strace.txt")
      fi
      seconds_at[$f$d$n]=$secs
      ratio="-"
      if [ "$n" = "$large" ]; then
        ratio=$(awk -v a="$secs" -v b="${seconds_at[$f$d$small]}" 'BEGIN { printf "%.1f", a / b }')
      fi
      awk -v pair="$f->$d" -v n="$n" -v s="$secs" -v ns="$no_sync_secs" -v calls="$calls" -v syncs="$syncs" \
        -v kib="$kib" -v ratio="$ratio" -v cp="$cp_seconds" \
        'BEGIN { printf "%-6s %7d %9.3f %9.3f %6.2f %8.1f %9s %6s %8.1f %7s %9.4f %8.1f\n", pair, n, s, ns, s / ns, s * 1e6 / n, calls, syncs, kib / 1024, ratio, cp, s / cp }'
    done
  done
done
fi

big_sizes=${BENCH_BIG_MIB:-"1 32"}
big_kind=${BENCH_BIG_KIND:-lines}
echo
echo "one message of ${big_sizes// /, } MiB ($big_kind)"
for mib in $big_sizes; do
  for f in M S J; do
    case " $pairs " in *" $f"?" "*) ;; *) continue ;; esac
    mkdir -p "$work/big-$f-$mib/IN"
    (cd "$work/big-$f-$mib" && "$helper" make-big "${f}IN" $((mib * 1048576)) "$big_kind")
  done
done
printf '%-6s %7s %9s %8s %7s %9s\n' pair MiB seconds "rss MiB" "x size" ratio
for f in M S J; do
  for d in M S J; do
    case " $pairs " in *" $f$d "*) ;; *) continue ;; esac
    previous=""
    for mib in $big_sizes; do
      run=$work/run
      prepare="rm -rf '$run' && mkdir '$run' && (cd '$work/big-$f-$mib' && cp -a $(inbox_files $f) '$run'/) &&
               printf 'NETMAIL ${f}IN\nTO SYSOP,${d}OUT\nPRIORITY TO\nMOVE YES\nLOG Q.LOG\n' >'$run/q.cfg' && cd '$run'"
      read -r secs kib < <(measure_best "$prepare" "$quorvel" q.cfg)
      cd "$root"
      if ! grep -q "1 message(s) founded" "$run/q.log"; then
        echo "$f -> $d, $mib MiB: the message was not moved" >&2
        exit 1
      fi
      step="-"
      if [ -n "$previous" ]; then
        step=$(awk -v a="$secs" -v b="${previous% *}" -v m="$mib" -v p="${previous#* }" 'BEGIN { printf "%.2f/%g", a / b, m / p }')
      fi
      previous="$secs $mib"
      awk -v pair="$f->$d" -v mib="$mib" -v s="$secs" -v kib="$kib" -v step="$step" \
        'BEGIN { printf "%-6s %7d %9.3f %8.1f %7.1f %9s\n", pair, mib, s, kib / 1024, kib / 1024 / mib, step }'
    done
  done
done
