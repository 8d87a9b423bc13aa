#!/usr/bin/env bash
# The index file behind every command, in fresh processes on installations of
# 1k, 10k and 100k assets (made by index_bench_tool through the program's own
# index code; SIZES overrides the list):
# - `version` against `version` on an empty installation;
# - `commit` of one edited asset (installed by installfrompath, untimed)
#   against `git update-index` of one changed file in a repository of as many
#   files (git rewrites its whole index, as commit rewrites assets.tdx). The
#   reference with the goal syncs its index file (core.fsync=index), as
#   commit syncs assets.tdx; the one without the sync is printed beside it.
# Each side runs in alternation with its reference, RUNS times (at least 5);
# medians, their ranges and the peak memory of the last commit are printed.
# Beside each row, in the same alternation, its floor (index_floor, plain
# system calls, its memory on huge pages as the program's): for `version`, a
# fresh process that reads the index file whole, and beside a second series
# one that reads it in stretches on as many threads as the load walks on, a
# window at a time; for `commit`, one
# that reads it, writes it to a new file, syncs that and renames it over,
# and beside the second series the same with each stretch started on its
# way to the disk as soon as it is written, as commit writes; and beside a
# third series against the synced reference, the same with the old file
# held open over the rename and let go after the process, as commit lets go
# of its backup. The load averages open and close the output.
#   bench/assetdb/index.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
. bench/common.sh
ensure_built "$build" VelmarUtil index_bench_tool index_floor
need_tool git git
tool=$build/bench/index_bench_tool
floor=$build/bench/index_floor
echo "load average at the start: $(load_average)"
sizes=${SIZES:-"1000 10000 100000"}
processors=$(nproc)
# As many threads as the load walks the index file $1 on: one for every
# 2 MiB, at most six and no more than the processors.
walk_threads() {
  local n=$(($(stat -c %s "$1") / (2 << 20)))
  ((n < 1)) && n=1
  ((n > 6)) && n=6
  ((n > processors)) && n=$processors
  echo "$n"
}

make_work index-bench
label() { awk -v n="$1" 'BEGIN { if (n % 1000 == 0) printf "%dk", n / 1000; else printf "%d", n }'; }

scripts/sample-install "$work/empty" "$build" >/dev/null
"$work/empty/bin/VelmarUtil" version >/dev/null
empty_version() { "$work/empty/bin/VelmarUtil" version; }

# One small asset to install and commit, numbered $2, in folder $1.
one_asset() {
  mkdir -p "$1"
  printf 'kuid <kuid:414141:%d>\r\nkind "scenery"\r\nusername "commit bench %d"\r\nvelmar-build 3.5\r\n' \
    "$2" "$2" > "$1/config.txt"
}

for n in $sizes; do
  inst=$work/inst-$n
  scripts/sample-install "$inst" "$build" >/dev/null
  "$tool" make "$inst" "$n"
  "$inst/bin/VelmarUtil" version >/dev/null
  size_version() { "$inst/bin/VelmarUtil" version; }
  floor_read() { "$floor" read "$inst/assets.tdx"; }
  FLOOR=floor_read FLOOR_WHAT="a read of assets.tdx whole" \
    compare "version, $(label "$n") assets" "version, empty installation" 0.65 size_version empty_version
  # Again beside a read spread over as many threads as the load walks on.
  walkers=$(walk_threads "$inst/assets.tdx")
  floor_read_parts() { "$floor" read "$inst/assets.tdx" "threads=$walkers"; }
  FLOOR=floor_read_parts FLOOR_WHAT="a read of assets.tdx in $walkers stretches on threads of their own, a window at a time" \
    compare "version, $(label "$n") assets" "version, empty installation" - size_version empty_version

  # A repository of n files, one per asset, the index written once.
  repo=$work/repo-$n
  mkdir -p "$repo"
  /usr/bin/python3 - "$repo" "$n" <<'PY'
import pathlib, sys
root = pathlib.Path(sys.argv[1])
for i in range(int(sys.argv[2])):
    d = root / ("group%03d" % (i // 1000))
    d.mkdir(exist_ok=True)
    (d / ("asset%06d.txt" % i)).write_text("kuid <kuid:414141:%d>\nkind \"scenery\"\n" % (i + 1))
PY
  git -C "$repo" init -q
  git -C "$repo" add -A
  edit_asset() {
    one_asset "$work/one-$n-$1" "$1"
    "$inst/bin/VelmarUtil" installfrompath "$work/one-$n-$1"
  }
  commit_asset() { "$inst/bin/VelmarUtil" commit "<kuid:414141:$1>"; }
  edit_file() { echo "edit $1" >>"$repo/group000/asset000000.txt"; }
  update_index() { git -C "$repo" update-index group000/asset000000.txt; }
  update_index_synced() { git -C "$repo" -c core.fsync=index update-index group000/asset000000.txt; }
  cp "$inst/assets.tdx" "$work/floor-$n.tdx"
  floor_rewrite() { "$floor" rewrite "$work/floor-$n.tdx"; }
  FLOOR=floor_rewrite FLOOR_WHAT="assets.tdx read, written to a new file, synced and renamed over" \
    compare "commit of one edited asset, $(label "$n") assets" \
    "git update-index of one changed file with its index synced, $(label "$n") files" 1.5 commit_asset \
    update_index_synced edit_asset edit_file
  # Assets of their own for the second series.
  edit_other() { edit_asset $(($1 + 200)); }
  commit_other() { commit_asset $(($1 + 200)); }
  floor_overlap() { "$floor" rewrite-overlap "$work/floor-$n.tdx"; }
  FLOOR=floor_overlap FLOOR_WHAT="assets.tdx read, written to a new file with write-back started a stretch at a time, synced and renamed over" \
    compare "commit of one edited asset, $(label "$n") assets" \
    "git update-index of one changed file, unsynced, $(label "$n") files" - commit_other update_index edit_other \
    edit_file
  # The goal's reference again, beside the floor that replaces the file as
  # commit does: the old file held open over the rename, so that its blocks
  # are freed after the process (on a file system mounted with discard a
  # rename that frees them waits for that).
  edit_third() { edit_asset $(($1 + 400)); }
  commit_third() { commit_asset $(($1 + 400)); }
  floor_held() { "$floor" rewrite "$work/floor-$n.tdx" overlap held; }
  FLOOR=floor_held FLOOR_WHAT="assets.tdx read, written to a new file with write-back started a stretch at a time, synced and renamed over with the old one held open" \
    compare "commit of one edited asset, $(label "$n") assets" \
    "git update-index of one changed file with its index synced, $(label "$n") files" - commit_third \
    update_index_synced edit_third edit_file
  edit_asset 99 >/dev/null
  peak=$( { /usr/bin/time -f %M "$inst/bin/VelmarUtil" commit "<kuid:414141:99>" >/dev/null; } 2>&1 | tail -1)
  printf 'commit, %s assets: peak %.1f MiB, assets.tdx %.1f MiB\n' "$(label "$n")" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
    "$(awk -v b="$(stat -c %s "$inst/assets.tdx")" 'BEGIN { print b / 1048576 }')"
  rm -rf "$inst" "$inst-samples" "$repo" "$work/floor-$n.tdx"
done
echo "load average at the end: $(load_average)"
