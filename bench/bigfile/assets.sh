#!/usr/bin/env bash
# Times the asset commands on an asset that holds one big file, as a user
# runs them, a fresh VelmarUtil each time, beside the tool a user would pick:
#  - installfrompath of the asset's folder, commit of the installed asset and
#    edit of the committed one, each against `cp -r` of the folder + `sync -f`;
#  - revert of the edited asset and delete of the committed one, against
#    `rm -rf` of a copy + `sync -f`;
#  - validate of the committed asset, against `cat` of its files.
# Then installfrompath of SMALL_COUNT (default 10000; 0 leaves it out) small
# assets in bench/assetdb's layout (a config and two files of 512 bytes each,
# a hundred to a group folder), for its peak memory (goal: below 48 MiB),
# against `cp -r` + `sync -f`.
# Two assets per size: one file of random bytes ("random", sound.dat) and one
# of base64 text ("text", notes.txt), both made the same way every time.
# Sizes in MiB: BIG_SIZES (default "200"; "200 2048" adds 2 GiB), kinds:
# BIG_KINDS (default "random text"). Both sides run pinned to the cores PIN
# (default 0-3), in alternation, RUNS times each (at least 5). Beside the
# times: the peak resident memory of both sides (/usr/bin/time -f %M; goal:
# ours below 128 MiB), the load average, and at 200 MiB the checksums of the
# files the install wrote against the golden ones.
#   bench/bigfile/assets.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
read -r -a sizes <<<"${BIG_SIZES:-200}"
read -r -a kinds <<<"${BIG_KINDS:-random text}"
pin=${PIN:-0-3}
. bench/common.sh
. bench/bigfile/common.sh
ensure_built "$build" VelmarUtil
make_work bigfile-bench
mem_goal_kb=$((128 * 1024))

# The golden MD5s at 200 MiB: the big file and the config.txt the install
# writes beside it.
declare -A golden=(
  [random-file]=d694cb308b726beb8103352bb85ffb57
  [random-config]=1f55fcce7f43867b2470adb724461ac7
  [text-file]=f6b467fdbed7a2adff25ac5a1372f4c7
  [text-config]=4b4427e203c7a67e04b86e82949d6783
)


# make_asset KIND S FOLDER
make_asset() {
  local kind=$1 size=$2 folder=$3 id name
  mkdir -p "$folder"
  if [ "$kind" = random ]; then
    id=900001 name=sound.dat
    random_bytes "$size" >"$folder/$name"
  else
    id=900002 name=notes.txt
    # Cut to size afterwards: a reader that stops early fails the pipe.
    random_bytes "$size" | base64 -w 76 >"$folder/$name"
    truncate -s $((size << 20)) "$folder/$name"
  fi
  printf 'kuid <kuid:414141:%d>\r\nkind "scenery"\r\nusername "big %s"\r\nvelmar-build 3.1\r\ncategory-region "AU"\r\n' \
    "$id" "$kind" >"$folder/config.txt"
  kuid="<kuid:414141:$id>"
  bigname=$name
}

pinned() { taskset -c "$pin" "$@"; }
# Our side, its peak memory appended to the file MEMFILE.
util() { "$inst/bin/VelmarUtil" "$@"; }

# The installation's states, made untimed before a timed step.
fresh() {
  rm -rf "$inst" "$inst-samples"
  scripts/sample-install "$inst" "$build" >/dev/null
}
installed() { fresh; util installfrompath "$src" >/dev/null; }
committed() { installed; util commit "$kuid" >/dev/null; }
edited() { committed; util edit "$kuid" >/dev/null; }
# The folder the asset's files are in: its editing folder while it is open
# for edit, else its local one.
asset_folder() { find "$inst/editing" "$inst/local" -name "$bigname" -printf '%h\n' 2>/dev/null | head -1; }

empty_copy() { rm -rf "$work/copy"; mkdir "$work/copy"; }
run_cp() { theirs sh -c 'cp -r "$1" "$2/" && sync -f "$2"' - "$src" "$work/copy"; }
full_copy() { empty_copy; cp -r "$src" "$work/copy/"; sync -f "$work/copy"; }
# The floor of a commit: a copy as the reference makes it, then the removal
# of a copy made before its run (the editing copy).
copy_and_floor_source() {
  empty_copy
  rm -rf "$work/floor" && mkdir "$work/floor" && cp -r "$src" "$work/floor/a" && sync -f "$work/floor"
}
floor_commit() { pinned sh -c 'cp -r "$1" "$2/b" && sync -f "$2" && rm -rf "$2/a"' - "$src" "$work/floor"; }
run_rm() { theirs sh -c 'rm -rf "$1" && sync -f "$2"' - "$work/copy/$(basename "$src")" "$work/copy"; }
run_cat() { theirs sh -c 'cat "$1"/* >/dev/null' - "$(asset_folder)"; }

run_install() { ours "$inst/bin/VelmarUtil" installfrompath "$src"; }
run_commit() { ours "$inst/bin/VelmarUtil" commit "$kuid"; }
run_edit() { ours "$inst/bin/VelmarUtil" edit "$kuid"; }
run_revert() { ours "$inst/bin/VelmarUtil" revert "$kuid"; }
run_delete() { ours "$inst/bin/VelmarUtil" delete "$kuid"; }
run_validate() { ours "$inst/bin/VelmarUtil" validate "$kuid"; }
keep_committed() { [ -n "$(find "$inst/local" -name "$bigname" 2>/dev/null)" ] || committed; }



for size in "${sizes[@]}"; do
  for kind in "${kinds[@]}"; do
    src=$work/src-$kind-$size/big-$kind
    inst=$work/inst
    rm -rf "$work"/src-*
    make_asset "$kind" "$size" "$src"
    what="$size MiB $kind"
    echo "== $what (load $(load_average))"

    # The bytes the install writes, at the size the goldens are for.
    installed
    folder=$(asset_folder)
    file_sum=$(md5sum <"$folder/$bigname" | cut -d' ' -f1)
    config_sum=$(md5sum <"$folder/config.txt" | cut -d' ' -f1)
    source_sum=$(md5sum <"$src/$bigname" | cut -d' ' -f1)
    [ "$file_sum" = "$source_sum" ] || { echo "installfrompath wrote other bytes than the source's"; exit 1; }
    if [ "$size" = 200 ]; then
      verdict=same
      [ "$file_sum" = "${golden[$kind-file]}" ] && [ "$config_sum" = "${golden[$kind-config]}" ] || verdict=DIFFERENT
      echo "  checksums: $bigname $file_sum, config.txt $config_sum: $verdict as the golden ones"
    fi

    step "installfrompath, $what" "cp -r + sync -f" 0.8 run_install run_cp fresh empty_copy
    # The commit also removes the editing copy, which the floor does too.
    FLOOR=floor_commit FLOOR_WHAT="cp -r + sync -f, then rm -rf of the source copy" \
      step "commit, $what" "cp -r + sync -f" 0.8 run_commit run_cp installed copy_and_floor_source
    step "edit, $what" "cp -r + sync -f" - run_edit run_cp committed empty_copy
    step "revert, $what" "rm -rf + sync -f" - run_revert run_rm edited full_copy
    step "delete, $what" "rm -rf + sync -f" - run_delete run_rm committed full_copy
    committed
    step "validate, $what" "cat of its files" 0.8 run_validate run_cat keep_committed
    rm -rf "$inst" "$inst-samples" "$work/copy" "$work/floor"
  done
done

small=${SMALL_COUNT:-10000}
if ((small > 0)); then
  /usr/bin/python3 - "$work/small" "$small" <<'PY'
import pathlib, sys
root = pathlib.Path(sys.argv[1])
body = b"x" * 512
for n in range(int(sys.argv[2])):
    folder = root / ("group%d" % (n // 100)) / ("asset%d" % n)
    (folder / "art").mkdir(parents=True)
    (folder / "config.txt").write_bytes(
        b'kuid <kuid:710:%d>\nusername "asset%d"\nkind "scenery"\nvelmar-build 3.5\n' % (n + 1, n))
    (folder / "mesh.im").write_bytes(body)
    (folder / "art" / "icon.bmp").write_bytes(body)
PY
  src=$work/small inst=$work/inst
  echo "== $small small assets (load $(load_average))"
  mem_goal_kb=$((48 * 1024))
  step "installfrompath, $small small assets" "cp -r + sync -f" - run_install run_cp fresh empty_copy
  rm -rf "$inst" "$inst-samples" "$work/copy"
fi
