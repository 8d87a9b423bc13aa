#!/usr/bin/env bash
# installcdp of one asset holding SIZE MB of text (as cdp.sh makes it), in
# alternation with its floors and its reference, RUNS (at least 5) rounds,
# all pinned to CORES (default 4): the decoder alone on the same file's
# coded bytes in memory (content_bench LZSSDecompressFile, its own timing),
# installcdp of a package of SIZE MB of random bytes (which the package
# stores uncoded), and tar xzf + sync -f. Peak memory of each, load average.
#   bench/bigfile/cdp-floor.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
size=${SIZE:-200}
cores=${CORES:-4}
runs=${RUNS:-5}
((runs >= 5)) || runs=5
. bench/common.sh
ensure_built "$build" VelmarUtil content_bench
make_work bigfile-cdp-floor
mem() { /usr/bin/time -f %M -a -o "$work/mem.$1" taskset -c "$cores" "${@:2}"; }
# cdp.sh's make_file and make_asset, the same bytes.
eval "$(sed -n '/^make_file() {/,/^}/p;/^make_asset() {/,/^}/p' bench/bigfile/cdp.sh)"
for kind in text random; do
  make_asset "$work/src-$kind/one/asset" "<kuid:414142:1>" "$size" "$kind" 1
  scripts/sample-install "$work/seed-$kind" "$build" >/dev/null
  "$work/seed-$kind/bin/VelmarUtil" installfrompath "$work/src-$kind" >/dev/null
  "$work/seed-$kind/bin/VelmarUtil" commit "<kuid:414142:1>" >/dev/null || true
  "$work/seed-$kind/bin/VelmarUtil" createcdp "$work/$kind.cdp" "<kuid:414142:1>" >/dev/null
  tar czf "$work/$kind.tgz" -C "$work/src-$kind" one
done
ls -l "$work"/*.cdp "$work"/*.tgz | sed 's/^/  /'
: >"$work/t.ours" ; : >"$work/t.decode"; : >"$work/t.stored"; : >"$work/t.tar"
for r in $(seq "$runs"); do
  rm -rf "$work/i" "$work/x"; scripts/sample-install "$work/i" "$build" >/dev/null
  timed mem ours "$work/i/bin/VelmarUtil" installcdp "$work/text.cdp" >>"$work/t.ours"; echo >>"$work/t.ours"
  LZSS_FILE="$work/src-text/one/asset/big.dat" mem decode "$build/bench/content_bench" \
    --benchmark_filter="LZSSDecompressFile/$size/" --benchmark_format=csv 2>/dev/null |
    awk -F, '/LZSSDecompressFile/ { printf "%.6f\n", $3 / 1000 }' >>"$work/t.decode"
  rm -rf "$work/i"; scripts/sample-install "$work/i" "$build" >/dev/null
  timed mem stored "$work/i/bin/VelmarUtil" installcdp "$work/random.cdp" >>"$work/t.stored"; echo >>"$work/t.stored"
  mkdir "$work/x"
  timed mem tar sh -c 'tar xzf "$1" -C "$2" && sync -f "$2"' - "$work/text.tgz" "$work/x" >>"$work/t.tar"; echo >>"$work/t.tar"
  echo "round $r: load $(load_average)"
done
for s in ours decode stored tar; do
  printf '%-7s median %s s, range %s-%s s; peak memory median %s KiB\n' "$s" \
    "$(sort -n "$work/t.$s" | awk '{a[NR]=$1} END {print (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}')" \
    "$(sort -n "$work/t.$s" | head -1)" "$(sort -n "$work/t.$s" | tail -1)" \
    "$(sort -n "$work/mem.$s" | awk '{a[NR]=$1} END {print (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}')"
done
echo "load average: $(load_average)"
