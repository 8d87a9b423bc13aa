#!/usr/bin/env bash
# Times `validate` of installed scenery assets whose mesh table names a
# damaged level-of-detail description: a packed file of 662 bytes whose head
# claims 544,108,393 bytes (fuzz/corpus/LodDescriptionFuzz/). The reference
# is the same validate by another build (BEFORE, e.g. one of the commit
# before a change), else `cat` of the installed configs and descriptions; in
# alternation, RUNS times each (at least 5), at each asset count.
#   bench/util/validate-damaged-mesh.sh [build folder, default build/release] [counts, default "10 100"] [BEFORE]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
counts=${2:-10 100}
before=${3:-}
. bench/common.sh
ensure_built "$build" VelmarUtil
damaged=fuzz/corpus/LodDescriptionFuzz/packed-text-claims-544M.bin

make_work validate-damaged-mesh-bench
for count in $counts; do
  inst="$work/inst$count"
  scripts/sample-install "$inst" "$build" >/dev/null
  util="$inst/bin/VelmarUtil"
  for n in $(seq "$count"); do
    folder="$work/assets$count/asset$n"
    mkdir -p "$folder"
    printf 'kuid <kuid:414141:%d>\r\nkind "scenery"\r\nusername "damaged mesh %d"\r\nvelmar-build 3.1\r\ncategory-region "AU"\r\nmesh-table\r\n{\r\n  default\r\n  {\r\n    mesh "body.lm.txt"\r\n    auto-create 1\r\n  }\r\n}\r\n' \
      "$n" "$n" > "$folder/config.txt"
    cp "$damaged" "$folder/body.lm.txt"
  done
  "$util" installfrompath "$work/assets$count" >/dev/null
  rm -rf "$work/assets$count"
  for n in $(seq "$count"); do printf 'commit <kuid:414141:%d>\n' "$n"; done > "$work/commit.txt"
  "$util" "@$work/commit.txt" >/dev/null || true
  for n in $(seq "$count"); do printf 'validate <kuid:414141:%d>\n' "$n"; done > "$work/validate.txt"
  find "$inst/local" -name config.txt -o -name body.lm.txt > "$work/files.txt"

  validate() { "$util" "@$work/validate.txt" || true; }
  if [ -n "$before" ]; then
    cp "$before/util/VelmarUtil" "$inst/bin/VelmarUtil-before"
    validate_before() { "$inst/bin/VelmarUtil-before" "@$work/validate.txt" || true; }
    compare "validate of $count assets with a damaged mesh description" "the build before" - validate validate_before
  else
    cat_files() { xargs -d '\n' cat < "$work/files.txt"; }
    compare "validate of $count assets with a damaged mesh description" "cat" - validate cat_files
  fi
  rm -rf "$inst" "$inst-samples"
done
