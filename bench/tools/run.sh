#!/usr/bin/env bash
# Times VAConverter patchdiff against the plain tools doing the same work, on
# two generated trees of 8 archives (bench/tools/trees.sh): patchdiff over
# every archive pair against md5sum of both unpacked trees plus bsdiff of
# each changed pair, in alternation, RUNS times each (at least 5).
#   bench/tools/run.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
. bench/common.sh
ensure_built "$build" VelmarUtil VAConverter VArchiveDriver
build=$(cd "$build" && pwd)
driver=$build/tools/VArchiveDriver

make_work patch-bench
scripts/sample-install "$work/inst" "$build" >/dev/null
converter=$work/inst/bin/VAConverter

. bench/tools/trees.sh

clear_sets() { rm -rf "$work/sets"; }
clear_ref() { rm -rf "$work/ref"; }
diff_all() {
  for old in "$work/old-va"/*.va; do
    "$converter" patchdiff "$old" "$work/new-va/$(basename "$old")" "$work/sets" || return 1
  done
}
reference() {
  (cd "$work/old" && find . -type f -print0 | xargs -0 md5sum) >/dev/null
  (cd "$work/new" && find . -type f -print0 | xargs -0 md5sum) >/dev/null
  mkdir -p "$work/ref"
  local i=0
  while IFS= read -r rel; do
    bsdiff "$work/old/$rel" "$work/new/$rel" "$work/ref/$i.diff"
    i=$((i + 1))
  done < "$work/changed.txt"
}

files=$(find "$work/old" "$work/new" -type f | wc -l)
bytes=$(du -sb "$work/old" "$work/new" | awk '{ s += $1 } END { printf "%.0f", s / 1048576 }')
echo "trees: $files files, $bytes MB, $(wc -l < "$work/changed.txt") changed pairs"
compare "patchdiff of 8 archive pairs" "md5sum + bsdiff of the changed pairs" 0.9 diff_all reference clear_sets clear_ref
