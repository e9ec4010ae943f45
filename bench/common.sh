# What the benchmark scripts share; sourced from the tree's root.
#
# bench_build        sets quorvel and helper: the program and its benchmark
#                    helper, built in build-bench/ (Release) unless BUILD
#                    names a build directory that has them
# bench_work NAME    sets work: a new directory for the areas in BENCH_DIR,
#                    by default a memory file system (/dev/shm) where there
#                    is one, removed when the script ends; says where it is
# measure_best P CMD the wall time and peak memory (KiB) of the best of
#                    $repeat runs of CMD, each after the shell text P

bench_build() {
  local build=${BUILD:-}
  if [ -z "$build" ]; then
    build=$root/build-bench
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
    cmake --build "$build" --target quorvel quorvel_bench -j "$(nproc)" >/dev/null
  fi
  build=$(cd "$build" && pwd)
  quorvel=$build/quorvel
  helper=$build/quorvel_bench
  [ -x "$quorvel" ] && [ -x "$helper" ] || { echo "no quorvel or quorvel_bench in $build" >&2; exit 1; }
}

bench_work() {
  local bench_dir=${BENCH_DIR:-}
  if [ -z "$bench_dir" ]; then
    bench_dir=${TMPDIR:-/tmp}
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then bench_dir=/dev/shm; fi
  fi
  work=$(mktemp -d "$bench_dir/quorvel-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "areas in $bench_dir ($(df -PT "$bench_dir" | awk 'NR == 2 { print $2 }')), best of ${repeat:-1} runs"
}

measure_best() {
  local prepare=$1; shift
  local best="" rss="" line seconds kib
  for _ in $(seq "$repeat"); do
    eval "$prepare"
    line=$("$helper" measure "$@")
    case "$line" in *" exit=0") ;; *) echo "failed: $* ($line)" >&2; exit 1 ;; esac
    seconds=${line#seconds=}; seconds=${seconds%% *}
    kib=${line#*maxrss_kib=}; kib=${kib%% *}
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$seconds; fi
    if [ -z "$rss" ] || [ "$kib" -gt "$rss" ]; then rss=$kib; fi
  done
  echo "$best $rss"
}
