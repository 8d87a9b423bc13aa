#!/usr/bin/env bash
# patchdiff and patchapply of archives whose one big file CHANGED (S MiB of
# pseudo-random bytes, ten bytes rewritten at scattered places), beside
# md5sum of both unpacked folders + bsdiff of the big pair, and cp -r of the
# old archive + bspatch of it; the floor of patchapply is bspatch of the big
# file alone. Alternated, RUNS (at least 5) each, pinned to PIN (default
# 0-3), peak memory of each side, load average. BIG_SIZES in MiB (default 200).
#   bench/bigfile/patch-changed.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
read -r -a sizes <<<"${BIG_SIZES:-200}"
pin=${PIN:-0-3}
. bench/common.sh
. bench/bigfile/common.sh
ensure_built "$build" VelmarUtil VAConverter VArchiveDriver
need_tool bspatch bsdiff
build=$(cd "$build" && pwd)
driver=$build/tools/VArchiveDriver
make_work bigpatch-changed-bench
mem_goal_kb=$((128 * 1024))
scripts/sample-install "$work/inst" "$build" >/dev/null
converter=$work/inst/bin/VAConverter

make_trees() {
  rm -rf "$work/old" "$work/new" "$work/old-va" "$work/new-va"
  mkdir -p "$work/old/route" "$work/new/route" "$work/old-va" "$work/new-va"
  random_bytes "$1" >"$work/old/route/big.dat"
  cp "$work/old/route/big.dat" "$work/new/route/big.dat"
  local k
  for k in $(seq 10); do
    printf 'CHANGED%d' "$k" | dd of="$work/new/route/big.dat" bs=1 seek=$(((k * ($1 << 20)) / 11)) conv=notrunc status=none
  done
  local side
  for side in old new; do
    (cd "$work/$side/route" && "$driver" -r -k -c a "$work/$side-va/route.va" '*' >/dev/null)
  done
  bsdiff "$work/old/route/big.dat" "$work/new/route/big.dat" "$work/big.diff"
}

changed=big.dat
floor_apply() {
  /usr/bin/time -f %M -a -o "$work/mem.floor" taskset -c "$pin" bspatch "$work/old/route/big.dat" "$work/floor.dat" "$work/big.diff"
}

for size in "${sizes[@]}"; do
  echo "== $size MiB big file, changed (load $(load_average))"
  make_trees "$size"
  clear_sets
  out=$("$converter" patchdiff "$work/old-va/route.va" "$work/new-va/route.va" "$work/sets")
  if grep -q '^>>>>' <<<"$out"; then grep '^>>>>' <<<"$out" | head -5; exit 1; fi
  copy_old
  out=$("$converter" patchapply "$work/apply/route.va" "$work/sets/route-diff.va")
  if grep -q '^>>>>' <<<"$out"; then grep '^>>>>' <<<"$out" | head -5; exit 1; fi
  cmp -s "$work/apply/route.va" "$work/new-va/route.va" && echo "  the patched archive is the new archive's bytes" ||
    echo "  (the patched archive is not the new archive's bytes)"
  ls -l "$work/sets" "$work/big.diff" | sed 's/^/  /'
  if [[ " ${STEPS:-diff apply} " == *" diff "* ]]; then
    step "patchdiff, $size MiB file changed" "md5sum + bsdiff" - run_diff ref_diff clear_sets clear_ref
  fi
  [[ " ${STEPS:-diff apply} " == *" apply "* ]] || continue
  clear_sets
  "$converter" patchdiff "$work/old-va/route.va" "$work/new-va/route.va" "$work/sets" >/dev/null
  : >"$work/mem.floor"
  FLOOR=floor_apply FLOOR_WHAT="bspatch of the big file alone" \
    step "patchapply, $size MiB file changed" "cp -r + bspatch" - run_apply ref_apply copy_old clear_copy
  printf '  floor peak memory: %s KiB (runs: %s)\n' "$(median_of "$work/mem.floor")" "$(sort -n "$work/mem.floor" | tr '\n' ' ')"
  if [ -n "${HEAP:-}" ]; then
    copy_old
    (cd "$work" && heaptrack -o "$work/heap" "$converter" patchapply "$work/apply/route.va" "$work/sets/route-diff.va" >/dev/null 2>&1) || true
    heaptrack_print -f "$work"/heap.* --print-peaks 1 --print-allocators 0 --print-temporary 0 --print-leaks 0 -n 8 2>/dev/null |
      sed -n '1,200p' >"$HEAP"
  fi
done
