#!/usr/bin/env bash
# `commit` of one freshly installed asset on installations of 10k and 100k
# assets (made by index_bench_tool through the program's own index code),
# against `git update-index` of one changed file in a git repository of as
# many small files, plain and with the index synced as ours is. Runs
# alternate with the references; each row gives the median of $RUNS
# (default 7) fresh-process runs, the spread (min-max) and the median peak
# RSS (/usr/bin/time).
#   bench/assetdb/commit.sh [build folder, default build/release]
# OTHER=path/to/VelmarUtil times a second program on the same installation,
# alternated too (a build before a change).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
. bench/common.sh
ensure_built "$build" VelmarUtil index_bench_tool
tool=$build/bench/index_bench_tool
sizes=${SIZES:-"10000 100000"}
runs=${RUNS:-7}
make_work commit-bench

# Wall time and peak RSS (KiB) of one run of "$@", the disk synced first.
run() {
  sync
  local start end
  start=$(now)
  /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(now)
  awk -v a="$start" -v b="$end" -v k="$(cat "$work/time")" 'BEGIN { printf "%.6f %d\n", b - a, k }'
}
summary() {  # label, file of "secs kib" lines
  local kib
  kib=$(cut -d' ' -f2 "$2" | sort -n | awk '{ k[NR] = $1 } END { print k[int((NR + 1) / 2)] }')
  sort -n "$2" | awk -v what="$1" -v kib="$kib" '{ t[NR] = $1 } END {
    printf "%-40s median %.3f s  spread %.3f-%.3f  peak %.1f MiB\n", what, t[int((NR + 1) / 2)], t[1], t[NR], kib / 1024 }'
}
one_asset() {
  mkdir -p "$1"
  printf 'kuid <kuid:414141:%d>\r\nkind "scenery"\r\nusername "commit bench %d"\r\nvelmar-build 3.5\r\n' \
    "$2" "$2" >"$1/config.txt"
}

for n in $sizes; do
  inst=$work/inst-$n
  scripts/sample-install "$inst" "$build" >/dev/null
  rm -rf "$inst-samples"
  "$tool" make "$inst" "$n"
  util=$inst/bin/VelmarUtil
  "$util" version >/dev/null
  [ -z "${OTHER:-}" ] || cp "$OTHER" "$inst/bin/VelmarUtil.other"
  repo=$work/git-$n
  mkdir -p "$repo"
  (cd "$repo" && git init -q && for d in $(seq 0 255); do mkdir "d$d"; done &&
    seq 1 "$n" | awk '{ printf "d%d/f%d\n", $1 % 256, $1 }' | while read -r f; do echo "file $f" >"$f"; done &&
    git add -A && echo "index $(stat -c %s .git/index) bytes" >&2)
  echo "assets.tdx $(stat -c %s "$inst/assets.tdx") bytes" >&2
  : >"$work/ours"; : >"$work/ref"; : >"$work/synced"; : >"$work/other"
  for k in $(seq "$runs"); do
    one_asset "$work/one-$n-$k" "$k"
    "$util" installfrompath "$work/one-$n-$k" >/dev/null
    run "$util" commit "<kuid:414141:$k>" >>"$work/ours"
    echo "edit $k" >>"$repo/d1/f1"
    run git -C "$repo" update-index d1/f1 >>"$work/ref"
    echo "edit $k" >>"$repo/d1/f1"
    run git -C "$repo" -c core.fsync=index -c core.fsyncMethod=fsync update-index d1/f1 >>"$work/synced"
    if [ -n "${OTHER:-}" ]; then
      one_asset "$work/two-$n-$k" "$((k + 1000))"
      "$util" installfrompath "$work/two-$n-$k" >/dev/null
      run "$inst/bin/VelmarUtil.other" commit "<kuid:414141:$((k + 1000))>" >>"$work/other"
    fi
  done
  summary "commit, $n assets" "$work/ours"
  [ -z "${OTHER:-}" ] || summary "commit ($OTHER), $n assets" "$work/other"
  summary "git update-index, $n files" "$work/ref"
  summary "git update-index synced, $n files" "$work/synced"
  rm -rf "$inst" "$repo"
done
