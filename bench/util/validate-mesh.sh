#!/usr/bin/env bash
# Times `validate` of installed scenery assets that each name one
# 10,000-vertex ".im" (written by mesh_assets_bench_tool through the tests'
# mesh builder), run from one batch file, against `cat` of their installed
# configs and meshes, in alternation, RUNS times each (at least 5), at each
# asset count (goal x >= 0.33).
#   bench/util/validate-mesh.sh [build folder, default build/release] [counts, default "100 1000"]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
counts=${2:-100 1000}
. bench/common.sh
ensure_built "$build" VelmarUtil mesh_assets_bench_tool

make_work validate-mesh-bench
for count in $counts; do
  inst="$work/inst$count"
  scripts/sample-install "$inst" "$build" >/dev/null
  util="$inst/bin/VelmarUtil"
  "$build/bench/mesh_assets_bench_tool" "$work/assets$count" "$count" >/dev/null
  "$util" installfrompath "$work/assets$count" >/dev/null
  rm -rf "$work/assets$count"
  # Installed assets stay open for edit; validation takes committed ones.
  for n in $(seq "$count"); do printf 'commit <kuid:414141:%d>\n' "$n"; done > "$work/commit.txt"
  "$util" "@$work/commit.txt" >/dev/null || true
  for n in $(seq "$count"); do printf 'validate <kuid:414141:%d>\n' "$n"; done > "$work/validate.txt"
  find "$inst/local" -name config.txt -o -name body.im > "$work/files.txt"
  installed=$(wc -l < "$work/files.txt")
  [ "$installed" = $((2 * count)) ] || { echo "$installed of $((2 * count)) files installed locally"; exit 1; }

  cat_files() { xargs -d '\n' cat < "$work/files.txt"; }

  "$util" "@$work/validate.txt" > "$work/validate.out"
  clean=$(grep -c '^OK (0 Errors, 0 Warnings)$' "$work/validate.out" || true)
  [ "$clean" = "$count" ] || { grep -m5 '^- ' "$work/validate.out"; echo "$clean of $count validated clean"; exit 1; }
  validate() { "$util" "@$work/validate.txt"; }
  compare "validate of $count assets with meshes" "cat" 0.33 validate cat_files
  rm -rf "$inst" "$inst-samples"
done
