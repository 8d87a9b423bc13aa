#!/usr/bin/env bash
# Times VAConverter patchdiff and patchapply on archives that hold one big
# file, a fresh process each time, beside what a user would do with plain
# tools:
#  - patchdiff of the old and the new archive, against md5sum of both
#    unpacked folders + bsdiff of the changed pair;
#  - patchapply of the patch set to a fresh copy of the old archive, against
#    `cp -r` of the old archive + bspatch of the changed pair; its floor is
#    `cp -r` of the old archive + patchapply of the pair without the big file.
# Each archive holds big.dat (S MiB of pseudo-random bytes, the same in both:
# it is digested, compared and carried, never diffed) and notes.txt (text,
# changed in a few places). Sizes in MiB: BIG_SIZES (default "200"; "200 2048"
# adds 2 GiB). Both sides run pinned to the cores PIN (default 0-3), in
# alternation, RUNS times each (at least 5). Beside the times: the peak
# resident memory of both sides (/usr/bin/time -f %M, which counts the
# programs each side starts; goal: ours below 128 MiB), the load average,
# and at 200 MiB the checksums of the patch set and of the patched archive
# against the golden ones.
#   bench/bigfile/patch.sh [build folder, default build/release]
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
make_work bigpatch-bench
mem_goal_kb=$((128 * 1024))
scripts/sample-install "$work/inst" "$build" >/dev/null
converter=$work/inst/bin/VAConverter

# The golden MD5s at 200 MiB: the patch set patchdiff writes and the archive
# patchapply leaves.
golden_set=5d329bfa536de6f6910cfc83b6f86aed
golden_patched=e3437e60197c741a3e5e079f783085a3

notes() {
  local i
  for i in $(seq 4000); do printf 'line %d of the route notes: signal, platform, siding %d\n' "$i" "$1"; done
}

# make_trees S: old/route/ and new/route/, their archives old-va/route.va and
# new-va/route.va.
make_trees() {
  rm -rf "$work/old" "$work/new" "$work/old-va" "$work/new-va"
  mkdir -p "$work/old/route" "$work/new/route" "$work/old-va" "$work/new-va"
  random_bytes "$1" >"$work/old/route/big.dat"
  cp "$work/old/route/big.dat" "$work/new/route/big.dat"
  notes 1 >"$work/old/route/notes.txt"
  notes 1 | sed '/^line 2[0-9]00 /s/siding/yard/' >"$work/new/route/notes.txt"
  local side
  for side in old new; do
    (cd "$work/$side/route" && "$driver" -r -k -c a "$work/$side-va/route.va" '*' >/dev/null)
  done
  bsdiff "$work/old/route/notes.txt" "$work/new/route/notes.txt" "$work/notes.diff"
  # The same pair without the big file, and its patch set, for the floor.
  rm -rf "$work/small-old" "$work/small-new" "$work/small-sets"
  mkdir -p "$work/small-old" "$work/small-new"
  for side in old new; do
    (cd "$work/$side/route" && "$driver" -r -k -c a "$work/small-$side/route.va" notes.txt >/dev/null)
  done
  "$converter" patchdiff "$work/small-old/route.va" "$work/small-new/route.va" "$work/small-sets" >/dev/null
}

changed=notes.txt
# The least patchapply does here: cp -r of the archive, and this program's run
# on the archive without the big file (its start, the patch program, the
# rename): what is left of ours is the big file's check.
floor_apply() {
  taskset -c "$pin" sh -c 'cp -r "$1/old-va" "$1/floor-$2" && cp "$1/small-old/route.va" "$1/floor-$2/small.va" &&
    "$3" patchapply "$1/floor-$2/small.va" "$1/small-sets/route-diff.va"' - "$work" "$1" "$converter"
}



check_golden() {
  local what=$1 file=$2 want=$3 got
  got=$(md5sum <"$file" | cut -d' ' -f1)
  if [ "$want" = "$got" ]; then
    echo "  $what: golden checksum matches"
  else
    echo "  $what: checksum $got, golden $want: DIFFERENT"
  fi
}

# The patch program on a short damaged difference whose control stream
# expands to 45 MiB: its peak memory beside bspatch's on the same bytes (each
# refuses it).
/usr/bin/python3 - "$work/flood.diff" <<'PY'
import bz2, struct, sys
flood = bz2.compress(b"\xff" * (45 << 20), 9)
head = b"BSDIFF40" + struct.pack("<qqq", len(flood), 0, 15)
open(sys.argv[1], "wb").write(head + flood)
PY
printf 'old' >"$work/flood.old"
/usr/bin/time -f %M -o "$work/flood.ours" "$work/inst/bin/vpatchl-w32.exe" "$work/flood.old" "$work/flood.diff" \
  "$work/flood.out" 2>"$work/flood.err" || true
/usr/bin/time -f %M -o "$work/flood.theirs" bspatch "$work/flood.old" "$work/flood.ref" "$work/flood.diff" 2>/dev/null || true
printf 'damaged difference of %d bytes: ours says "%s", peak %s KiB; bspatch peak %s KiB\n' \
  "$(stat -c %s "$work/flood.diff")" "$(tr -d '\n' <"$work/flood.err")" "$(tail -1 "$work/flood.ours")" \
  "$(tail -1 "$work/flood.theirs")"

for size in "${sizes[@]}"; do
  echo "== $size MiB big file (load $(load_average))"
  make_trees "$size"
  # A run that reports a failed file would time less than the work.
  clear_sets
  out=$("$converter" patchdiff "$work/old-va/route.va" "$work/new-va/route.va" "$work/sets")
  if grep -q '^>>>>' <<<"$out"; then grep '^>>>>' <<<"$out" | head -5; exit 1; fi
  copy_old
  out=$("$converter" patchapply "$work/apply/route.va" "$work/sets/route-diff.va")
  if grep -q '^>>>>' <<<"$out"; then grep '^>>>>' <<<"$out" | head -5; exit 1; fi
  if [ "$size" = 200 ]; then
    check_golden "patch set" "$work/sets/route-diff.va" "$golden_set"
    check_golden "patched archive" "$work/apply/route.va" "$golden_patched"
  fi
  cmp -s "$work/apply/route.va" "$work/new-va/route.va" || echo "  (the patched archive is not the new archive's bytes)"

  step "patchdiff, $size MiB file" "md5sum + bsdiff" - run_diff ref_diff clear_sets clear_ref
  clear_sets
  "$converter" patchdiff "$work/old-va/route.va" "$work/new-va/route.va" "$work/sets" >/dev/null
  FLOOR=floor_apply FLOOR_WHAT="cp -r + patchapply without the big file" \
    step "patchapply, $size MiB file" "cp -r + bspatch" - run_apply ref_apply copy_old clear_copy
  rm -rf "$work"/floor-*
done
