#!/usr/bin/env bash
# The start every command pays: `version`, `echo`, `generatekuid` and
# `status` on an empty installation, each against a trivial C++ program
# (bench/util/Trivial.cpp) linked with the C++ library alone, and against
# the same program linked statically. One sample is REPEAT starts in a row
# (20 unless set), so that the clock's own cost is small beside it; each side
# runs in alternation with its reference, RUNS times (at least 5). The goal
# row: `version` at most twice the dynamically linked trivial program.
#   bench/util/startup.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
. bench/common.sh
ensure_built "$build" VelmarUtil trivial_dynamic trivial_static
repeat=${REPEAT:-20}

make_work startup-bench
scripts/sample-install "$work/inst" "$build" >/dev/null
util=$work/inst/bin/VelmarUtil
"$util" version >/dev/null
echo "load average at the start: $(load_average)"

starts() {
  local i
  for ((i = 0; i < repeat; i++)); do "$@" >/dev/null || true; done
}
trivial_dynamic() { starts "$build/bench/trivial_dynamic"; }
trivial_static() { starts "$build/bench/trivial_static"; }
cmd_version() { starts "$util" version; }
cmd_echo() { starts "$util" echo start; }
cmd_generatekuid() { starts "$util" generatekuid; }
cmd_status() { starts "$util" status "<kuid:414141:1>"; }

for c in version echo generatekuid status; do
  goal=-
  [ "$c" = version ] && goal=0.5
  compare "$c on an empty installation, $repeat starts" \
    "a trivial C++ program linked with the C++ library alone, $repeat starts" "$goal" "cmd_$c" trivial_dynamic
  compare "$c on an empty installation, $repeat starts" \
    "the trivial C++ program linked statically, $repeat starts" - "cmd_$c" trivial_static
done
echo "load average at the end: $(load_average)"
