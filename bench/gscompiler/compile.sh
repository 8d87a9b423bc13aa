#!/usr/bin/env bash
# Times `VelmarUtil compile` on a fresh installation against `luac5.4 -o`,
# on generated scripts of 10,000, 100,000 and 1,000,000 lines (SIZES) and a
# Lua script of the same line count and shape, in alternation, RUNS times
# each (at least 5). The compile syncs the library it writes, so the
# reference syncs its output file too. The scripts compile at every size: the
# library call and the program must write the same library. Prints lines per
# second, the peak memory, the growth from one size to the next, and one
# RATIO line per size. Both sides run pinned to the same cores (CORES, a
# taskset list, default 0-1), and the load average is printed at the start
# and the end.
#   bench/gscompiler/compile.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
sizes=${SIZES:-10000 100000 1000000}
generator=$build/bench/gsparse_bench_tool
tool=$build/bench/gscompile_bench_tool
. bench/common.sh
ensure_built "$build" gsparse_bench_tool gscompile_bench_tool VelmarUtil
need_tool luac5.4 lua5.4

make_work gscompile-bench
scripts/sample-install "$work/inst" "$build" >/dev/null
program=$work/inst/bin/VelmarUtil

cores=${CORES:-0-1}
pin() { taskset -c "$cores" "$@"; }
compile_script() { pin "$program" compile "$work/bench.gs"; }
compile_lua() { pin luac5.4 -o "$work/bench.luac" "$work/bench.lua" && sync "$work/bench.luac"; }
rate() { awk -v n="$1" -v t="$2" 'BEGIN { printf "%.0f", n / t }'; }
peak() { { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1; }
faults() { { /usr/bin/time -f %R "$@" >/dev/null; } 2>&1 | tail -1; }

echo "load average at the start: $(load_average); pinned to cores $cores"

previous=""
for lines in $sizes; do
  "$generator" generate script "$lines" "$work/bench.gs"
  "$generator" generate lua "$lines" "$work/bench.lua"
  # The library call and the program must write the same library.
  rm -f "$work/bench.gsl"
  "$tool" "$work/bench.gs" >/dev/null
  mv "$work/bench.gsl" "$work/call.gsl"
  compile_script >/dev/null
  cmp "$work/call.gsl" "$work/bench.gsl"
  compile_lua

  # The goal is set for the large scripts; a small one is mostly start-up.
  goal=0.6
  ((lines >= 100000)) || goal=0.5
  line=$(compare "compile of $lines lines" "luac5.4 -o + sync" "$goal" compile_script compile_lua)
  echo "$line"
  ours=$(echo "$line" | awk -F'\t' '$1 == "RATIO" { print $5 }')
  luac=$(echo "$line" | awk -F'\t' '$1 == "RATIO" { print $6 }')
  printf 'lines %d: script %d bytes, library %d bytes; lua %d bytes\n' "$lines" "$(stat -c %s "$work/bench.gs")" \
    "$(stat -c %s "$work/bench.gsl")" "$(stat -c %s "$work/bench.lua")"
  printf '  VelmarUtil compile %s lines/s, peak %d KiB, %d page faults; luac5.4 -o %s lines/s, peak %d KiB\n' \
    "$(rate "$lines" "$ours")" "$(peak "$program" compile "$work/bench.gs")" \
    "$(faults "$program" compile "$work/bench.gs")" "$(rate "$lines" "$luac")" \
    "$(peak luac5.4 -o "$work/bench.luac" "$work/bench.lua")"
  if [ -n "$previous" ]; then
    read -r plines pours pluac <<<"$previous"
    printf '  from %d lines: ours %sx the time, luac %sx\n' "$plines" "$(ratio "$ours" "$pours")" "$(ratio "$luac" "$pluac")"
  fi
  previous="$lines $ours $luac"
done
echo "load average at the end: $(load_average)"
