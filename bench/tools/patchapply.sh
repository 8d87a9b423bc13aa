#!/usr/bin/env bash
# Times VAConverter patchapply of 8 patch sets (made once by patchdiff from
# the trees of bench/tools/trees.sh) to fresh copies of the 8 old archives,
# against what a user would do with plain tools: `cp -r` of the 8 archives
# and `bspatch` of each changed pair, in alternation, RUNS times each (at
# least 5). The copies are made untimed before each patchapply run; every run
# gets folders of its own.
#   bench/tools/patchapply.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
. bench/common.sh
ensure_built "$build" VelmarUtil VAConverter VArchiveDriver
need_tool bspatch bsdiff
build=$(cd "$build" && pwd)
driver=$build/tools/VArchiveDriver

make_work patchapply-bench
scripts/sample-install "$work/inst" "$build" >/dev/null
converter=$work/inst/bin/VAConverter

. bench/tools/trees.sh

for old in "$work/old-va"/*.va; do
  "$converter" patchdiff "$old" "$work/new-va/$(basename "$old")" "$work/sets" >/dev/null
done
mkdir -p "$work/diffs"
i=0
while IFS= read -r rel; do
  bsdiff "$work/old/$rel" "$work/new/$rel" "$work/diffs/$i.diff"
  i=$((i + 1))
done < "$work/changed.txt"

copy_old() {
  cp -r "$work/old-va" "$work/apply-$1"
  cp -r "$work/old-va" "$work/floor-$1"
}
# Only the user's commands run in the timed part: no helper program per archive.
apply_all() {
  local archive name
  for archive in "$work/apply-$1"/*.va; do
    name=${archive##*/}
    "$converter" patchapply "$archive" "$work/sets/${name%.va}-diff.va" || return 1
  done
}
bspatch_changed() {
  mkdir "$1"
  local i=0 rel
  while IFS= read -r rel; do
    bspatch "$work/old/$rel" "$1/$i" "$work/diffs/$i.diff"
    i=$((i + 1))
  done < "$work/changed.txt"
}
reference() {
  cp -r "$work/old-va" "$work/copy-$1"
  bspatch_changed "$work/patched-$1"
}
# The floor: the reference's work, but each archive replaced in place as
# patchapply replaces it, a new file written beside it and renamed over it.
# As patchapply does, the old file is held open over the rename, so that
# its blocks are freed once the timed shell has ended (on a file system
# mounted with discard, a rename that frees them waits for that).
floor() {
  local archive held
  for archive in "$work/floor-$1"/*.va; do
    cp "$archive" "$archive.new"
    exec {held}<"$archive"
    mv "$archive.new" "$archive"
  done
  bspatch_changed "$work/floor-patched-$1"
}

# A run that reports a failed file would time less than the work.
copy_old 0
out=$(apply_all 0)
if grep -q '^>>>>' <<<"$out"; then grep '^>>>>' <<<"$out" | head -5; exit 1; fi
archives=$(find "$work/old-va" -name '*.va' | wc -l)
echo "$archives archives, $(grep -c '^Unchanged ' <<<"$out") files unchanged, $(grep -c '^Patched ' <<<"$out") patched"
FLOOR=floor FLOOR_WHAT="each archive copied beside itself and renamed over itself, the old one held open, + bspatch of the changed pairs" \
  compare "patchapply of $archives patch sets" "cp -r of the archives + bspatch of the changed pairs" 0.6 apply_all \
  reference copy_old
