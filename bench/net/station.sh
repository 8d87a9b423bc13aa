#!/usr/bin/env bash
# The download station's costs a user sees:
# - an asset list of N lines (10,000 and 100,000) merged into an index of N
#   records (bench/net/StationListTool.cpp, the work alone) against
#   `gzip -dc` of the same file (the tool reports its own time);
# - the wall time of `VelmarUtil version` (its station's worker running to
#   the end) against the same program with the worker stopped before the
#   command (velmarutil_noworker): what the worker costs at shutdown.
# Each side runs in alternation with the other, RUNS times (at least 5).
#   bench/net/station.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
. bench/common.sh
ensure_built "$build" station_list_tool velmarutil_noworker VelmarUtil
build=$(cd "$build" && pwd)
tool=$build/bench/station_list_tool
need_tool gzip gzip

make_work station-bench
work=$(cd "$work" && pwd)
for count in 10000 100000; do
  list="$work/list$count.gz"
  "$tool" make "$list" "$count"
  ours=() theirs=()
  for _ in $(seq "$(( ${RUNS:-5} < 5 ? 5 : ${RUNS:-5} ))"); do
    rm -rf "$work/db" && mkdir -p "$work/db"
    ours+=("$("$tool" load "$work/db" "$list" "$count")")
    theirs+=("$(timed gzip -dc "$list")")
  done
  report "LoadAssetList $count lines (merge into $count records)" "gzip -dc" - "${ours[*]}" "${theirs[*]}"
done

scripts/sample-install "$work/inst" "$build" >/dev/null
cp "$build/bench/velmarutil_noworker" "$work/inst/bin/"
"$work/inst/bin/VelmarUtil" version >/dev/null
with_worker() { "$work/inst/bin/VelmarUtil" version; }
without_worker() { "$work/inst/bin/velmarutil_noworker" version; }
compare "VelmarUtil version with the station worker" "the same without it" - with_worker without_worker
