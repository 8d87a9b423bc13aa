#!/usr/bin/env bash
# Times package and folder installs as a user runs them, a fresh VelmarUtil
# each time, at three sizes (SIZES, default "100 1000 10000" assets):
#  - installcdp of a package VelmarUtil wrote (createcdp) into a fresh
#    installation, against `tar xzf` of the same files and `sync -f`;
#  - installfrompath of the "local" folder that install made, into another
#    fresh installation, against `cp -r` of that folder and `sync -f`;
#  - createcdp of the assets from the seed installation, against `tar czf`
#    of their source folders and `sync` of the archive (createcdp syncs the
#    package it writes).
# Both installs end in one sync of the file system, so the references do too.
# After each row, one more run of each side gives its peak resident memory
# (/usr/bin/time -f %M; goal: under 48 MB at every size).
# Each side runs in alternation with its reference, RUNS times (at least 5).
# The file system's state moves both sides between runs (ext4 looks past
# recently freed inodes one by one when it makes new ones), so a single run
# can be far off either way.
#   bench/util/install.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
read -r -a sizes <<<"${SIZES:-100 1000 10000}"
. bench/common.sh
ensure_built "$build" VelmarUtil
make_work install-bench

largest=0
for n in "${sizes[@]}"; do ((n > largest)) && largest=$n; done

# The source assets, installed and committed once into a seed installation
# from which each size's package is exported.
/usr/bin/python3 - "$work/assets" "$largest" <<'PY'
import pathlib, random, sys
root = pathlib.Path(sys.argv[1])
rng = random.Random(1000)
words = "track signal station platform freight engine coach bogey gradient ballast depot siding".split()
for n in range(int(sys.argv[2])):
    art = root / ("group%03d" % (n // 100)) / ("asset%05d" % n) / "art"
    art.mkdir(parents=True)
    (art.parent / "config.txt").write_bytes(
        ('kuid <kuid:414141:%d>\r\nkind "scenery"\r\nusername "bench asset %d"\r\n'
         'velmar-build 3.1\r\ncategory-region "AU"\r\n' % (n + 1, n)).encode())
    (art.parent / "description.html").write_text(" ".join(rng.choice(words) for _ in range(rng.randrange(100, 300))))
    (art / "body.im").write_bytes(rng.randbytes(rng.randrange(2048, 8192)))
    (art / "skin.tga").write_bytes(bytes(18) + rng.randbytes(4096))
PY
scripts/sample-install "$work/seed" "$build" >/dev/null
seed="$work/seed/bin/VelmarUtil"
"$seed" installfrompath "$work/assets" >/dev/null
for n in $(seq "$largest"); do printf 'commit <kuid:414141:%d>\n' "$n"; done >"$work/commit.txt"
"$seed" "@$work/commit.txt" >/dev/null || true

# Every run gets targets of its own, none deleted until the end: ext4 looks
# past freshly freed inodes one by one, which would time the clean-up rather
# than the tools.
count() { find "$1" -name config.chump -o -name config.txt | wc -l; }
fresh_cdp() { scripts/sample-install "$work/cdp$n-$1" "$build" >/dev/null; }
run_cdp() { "$work/cdp$n-$1/bin/VelmarUtil" installcdp "$cdp"; }
empty_xzf() { mkdir "$work/xzf$n-$1"; }
run_xzf() { tar xzf "$work/p$n.tgz" -C "$work/xzf$n-$1" && sync -f "$work/xzf$n-$1"; }
fresh_path() { scripts/sample-install "$work/path$n-$1" "$build" >/dev/null; }
run_path() { "$work/path$n-$1/bin/VelmarUtil" installfrompath "$tree"; }
empty_cp() { mkdir "$work/cp$n-$1"; }
run_cp() { cp -r "$tree" "$work/cp$n-$1/local" && sync -f "$work/cp$n-$1"; }
run_create() { "$seed" createcdp "$work/c$n-$1.cdp" "${kuids[@]}"; }
run_czf() { tar czf "$work/c$n-$1.tgz" -C "$work/assets" "${groups[@]}" && sync "$work/c$n-$1.tgz"; }

# memory WHAT REFERENCE OURS... -- THEIRS...: the peak memory of one more run
# of each side's command.
memory() {
  local what=$1 reference=$2 ours=() theirs=() ours_mb theirs_mb
  shift 2
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  ours_mb=$(peak_of "${ours[@]}")
  theirs_mb=$(peak_of "${theirs[@]}")
  printf '  peak memory of %s: %s MB, %s %s MB (goal < 48 MB: %s); load %s\n' "$what" "$ours_mb" "$reference" \
    "$theirs_mb" "$(awk -v m="$ours_mb" 'BEGIN { print m < 48 ? "met" : "not met" }')" "$(load_average)"
}

for n in "${sizes[@]}"; do
  kuids=()
  for k in $(seq "$n"); do kuids+=("<kuid:414141:$k>"); done
  cdp="$work/p$n.cdp"
  "$seed" createcdp "$cdp" "${kuids[@]}" >/dev/null
  # The source folders of those assets, 100 to a group.
  groups=()
  for g in $(seq 0 $(((n + 99) / 100 - 1))); do groups+=("$(printf 'group%03d' "$g")"); done
  compare "createcdp of $n assets" "tar czf + sync" 0.8 run_create run_czf
  memory "createcdp of $n assets" "tar czf" "$seed" createcdp "$work/m$n.cdp" "${kuids[@]}" -- \
    tar czf "$work/m$n.tgz" -C "$work/assets" "${groups[@]}"

  # The package's files as installcdp lays them out, for tar.
  fresh_cdp 0
  run_cdp 0 >/dev/null
  tree="$work/cdp$n-0/local"
  got=$(count "$tree")
  [ "$got" = "$n" ] || { echo "installcdp installed $got of $n assets"; exit 1; }
  tar czf "$work/p$n.tgz" -C "$tree" .
  compare "installcdp of $n assets" "tar xzf + sync -f" 0.8 run_cdp run_xzf fresh_cdp empty_xzf
  fresh_cdp m
  empty_xzf m
  memory "installcdp of $n assets" "tar xzf" "$work/cdp$n-m/bin/VelmarUtil" installcdp "$cdp" -- \
    tar xzf "$work/p$n.tgz" -C "$work/xzf$n-m"

  fresh_path 0
  run_path 0 >/dev/null
  got=$(count "$work/path$n-0/editing")
  [ "$got" = "$n" ] || { echo "installfrompath installed $got of $n assets"; exit 1; }
  compare "installfrompath of $n assets" "cp -r + sync -f" 0.9 run_path run_cp fresh_path empty_cp
  fresh_path m
  empty_cp m
  memory "installfrompath of $n assets" "cp -r" "$work/path$n-m/bin/VelmarUtil" installfrompath "$tree" -- \
    cp -r "$tree" "$work/cp$n-m/local"
done
