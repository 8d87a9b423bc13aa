#!/usr/bin/env bash
# Times createcdp and installcdp of big files as a user runs them, a fresh
# VelmarUtil each time, at BIG_SIZES megabytes (10^6 bytes; default "200",
# "200 2048" for the large size too), for random bytes (which do not code
# smaller) and for text (base64 lines, which do):
#  - createcdp of one asset holding one file of that size, and of ten
#    assets of a tenth of it each, against `tar czf` of the same folders and
#    `sync` of the archive (createcdp syncs the package it writes);
#  - installcdp of each package into a fresh installation, against
#    `tar xzf` of the same files and `sync -f`.
# Each side runs in alternation with its reference, RUNS times (at least 5),
# both pinned with taskset to the same cores (CORES, default 0-3). Peak
# memory (/usr/bin/time -f %M) of one more run of each side is printed
# beside, with the load average, and the md5 of the one-asset packages at
# 200 MB against the golden sums below (data made from a fixed seed).
# STEPS="install" times installcdp alone (the packages are still written,
# and their peak memory and sums printed); the default is "create install".
#   bench/bigfile/cdp.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
read -r -a sizes <<<"${BIG_SIZES:-200}"
cores=${CORES:-0-3}
. bench/common.sh
ensure_built "$build" VelmarUtil
make_work bigfile-cdp-bench

# The package bytes at 200 MB, as createcdp wrote them when streaming came
# in (the item signature stamped, the files coded whole before).
declare -A golden=(
  [random]=${GOLDEN_RANDOM:-0ee58bcd5ab1381b20d78c64be12ab2a}
  [text]=${GOLDEN_TEXT:-0faf90e4bb1b92a5957849de7de97cdf}
)

# make_file PATH MEGABYTES KIND SEED: the same bytes for the same arguments.
make_file() {
  /usr/bin/python3 - "$@" <<'PY'
import base64, random, sys
path, size, kind, seed = sys.argv[1], int(sys.argv[2]) * 1000000, sys.argv[3], int(sys.argv[4])
rng = random.Random(seed)
left = size
with open(path, "wb") as f:
    while left > 0:
        if kind == "random":
            block = rng.randbytes(min(left, 1 << 20))
        else:
            raw = base64.encodebytes(rng.randbytes(57 * 16384))
            block = raw[:left]
        f.write(block)
        left -= len(block)
PY
}

# make_asset FOLDER KUID MEGABYTES KIND SEED
make_asset() {
  mkdir -p "$1"
  printf 'kuid %s\r\nkind "scenery"\r\nusername "big %s"\r\n' "$2" "$(basename "$1")" >"$1/config.txt"
  make_file "$1/big.dat" "$3" "$4" "$5"
}

pinned() { taskset -c "$cores" "$@"; }

fresh() { scripts/sample-install "$1" "$build" >/dev/null; }
count() { find "$1" -name config.chump -o -name config.txt | wc -l; }

for size in "${sizes[@]}"; do
  for kind in random text; do
    tag="$kind-$size"
    src="$work/src-$tag"
    seed="$work/seed-$tag"
    # One asset with the whole size, and ten of a tenth each.
    make_asset "$src/one/asset" "<kuid:414142:1>" "$size" "$kind" 1
    ten=()
    for k in $(seq 10); do
      make_asset "$src/ten/asset$k" "<kuid:414142:$((k + 1))>" "$((size / 10))" "$kind" $((k + 1))
      ten+=("<kuid:414142:$((k + 1))>")
    done
    fresh "$seed"
    "$seed/bin/VelmarUtil" installfrompath "$src" >/dev/null
    printf 'commit <kuid:414142:%d>\n' $(seq 11) >"$work/commit-$tag.txt"
    "$seed/bin/VelmarUtil" "@$work/commit-$tag.txt" >/dev/null || true

    for set in one ten; do
      if [ "$set" = one ]; then kuids=("<kuid:414142:1>"); what="1 asset of $size MB"; else kuids=("${ten[@]}"); what="10 assets of $((size / 10)) MB"; fi
      run_create() { pinned "$seed/bin/VelmarUtil" createcdp "$work/c-$tag-$set-$1.cdp" "${kuids[@]}"; }
      run_czf() { pinned tar czf "$work/c-$tag-$set-$1.tgz" -C "$src" "$set" && sync "$work/c-$tag-$set-$1.tgz"; }
      clean_create() { rm -f "$work/c-$tag-$set-"*.cdp; }
      clean_czf() { rm -f "$work/c-$tag-$set-"*.tgz; }
      # Text codes smaller, which takes the coder longer than gzip.
      goal=0.8
      [ "$kind" = random ] || goal=0.5
      if [[ " ${STEPS:-create install} " == *" create "* ]]; then
        echo "load average: $(load_average)"
        compare "createcdp of $what, $kind" "tar czf + sync" "$goal" run_create run_czf clean_create clean_czf
      fi
      printf '  peak memory: createcdp %s MB, tar czf %s MB\n' \
        "$(peak_of taskset -c "$cores" "$seed/bin/VelmarUtil" createcdp "$work/p-$tag-$set.cdp" "${kuids[@]}")" \
        "$(peak_of taskset -c "$cores" tar czf "$work/p-$tag-$set.tgz" -C "$src" "$set")"
      printf '  package %d bytes, tgz %d bytes\n' "$(stat -c %s "$work/p-$tag-$set.cdp")" "$(stat -c %s "$work/p-$tag-$set.tgz")"
      if [ "$set" = one ] && [ "$size" = 200 ]; then
        sum=$(md5sum "$work/p-$tag-$set.cdp" | cut -d' ' -f1)
        want=${golden[$kind]}
        if [ -z "$want" ]; then echo "  golden md5 ($kind): $sum (none recorded)"
        elif [ "$sum" = "$want" ]; then echo "  golden md5 ($kind): $sum, as recorded"
        else echo "  golden md5 ($kind): $sum, recorded $want: THE PACKAGE BYTES CHANGED"; exit 1; fi
      fi

      [[ " ${STEPS:-create install} " == *" install "* ]] || continue
      package="$work/p-$tag-$set.cdp"
      fresh_cdp() { fresh "$work/i-$tag-$set-$1"; }
      run_cdp() { pinned "$work/i-$tag-$set-$1/bin/VelmarUtil" installcdp "$package"; }
      empty_xzf() { mkdir "$work/x-$tag-$set-$1"; }
      run_xzf() { pinned tar xzf "$work/p-$tag-$set.tgz" -C "$work/x-$tag-$set-$1" && sync -f "$work/x-$tag-$set-$1"; }
      fresh_cdp 0
      run_cdp 0 >/dev/null
      got=$(count "$work/i-$tag-$set-0/local")
      [ "$got" = "${#kuids[@]}" ] || { echo "installcdp installed $got of ${#kuids[@]} assets"; exit 1; }
      rm -rf "$work/i-$tag-$set-0"
      echo "load average: $(load_average)"
      compare "installcdp of $what, $kind" "tar xzf + sync -f" 0.8 run_cdp run_xzf fresh_cdp empty_xzf
      fresh_cdp m
      empty_xzf m
      printf '  peak memory: installcdp %s MB, tar xzf %s MB\n' \
        "$(peak_of taskset -c "$cores" "$work/i-$tag-$set-m/bin/VelmarUtil" installcdp "$package")" \
        "$(peak_of taskset -c "$cores" tar xzf "$work/p-$tag-$set.tgz" -C "$work/x-$tag-$set-m")"
      rm -rf "$work/i-$tag-$set-"* "$work/x-$tag-$set-"*
    done
    rm -rf "$src" "$seed" "$work"/p-"$tag"-*
  done
done
