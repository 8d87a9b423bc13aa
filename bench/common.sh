# Sourced by the script benches, from the repository root.

# Builds the release targets named (VelmarUtil, VAConverter, VArchiveDriver or
# a bench tool) into BUILD unless each is there already.
ensure_built() {
  local build=$1 target path missing=()
  shift
  for target in "$@"; do
    case $target in
      VelmarUtil) path=$build/util/VelmarUtil ;;
      VAConverter | VArchiveDriver) path=$build/tools/$target ;;
      *) path=$build/bench/$target ;;
    esac
    [ -x "$path" ] || missing+=("$target")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j3 --target "${missing[@]}"
  fi
}

# Sets `work` to a fresh scratch folder, removed at exit unless KEEP is set.
make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
}

now() { date +%s.%N; }
# Wall time of "$@", the disk synced first.
timed() {
  sync
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}
# peak_of COMMAND...: the command's peak resident memory in MB, from one
# more run of it.
peak_of() {
  local out
  out=$(mktemp)
  sync
  /usr/bin/time -o "$out" -f %M "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.1f", $1 / 1024 }' "$out"
  rm -f "$out"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Makes sure the reference tool COMMAND is on PATH, installing its Debian
# PACKAGE as scripts/setup does (apt-get as root, else the command to run).
need_tool() {
  local command=$1 package=$2
  command -v "$command" >/dev/null && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$command is missing: sudo apt-get install -y $package" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$package" >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$package" >/dev/null; }
  command -v "$command" >/dev/null || { echo "$command is missing (Debian package $package)" >&2; exit 1; }
}

# compare WHAT REFERENCE GOAL OURS THEIRS [PREPARE_OURS [PREPARE_THEIRS]]
# Times the commands OURS and THEIRS (each called with the run's number) in
# alternation, RUNS times each (5 unless more are asked), each after its PREPARE
# command (untimed, also given the run's number) when one is named, and
# reports the medians: a line for a person and the line scripts/bench
# gathers into its table. GOAL is the least x that meets the goal, or "-".
compare() {
  # Names of their own: the commands run inside and see these locals.
  local cmp_what=$1 cmp_reference=$2 cmp_goal=$3 cmp_ours=$4 cmp_theirs=$5
  local cmp_prepare_ours=${6:-} cmp_prepare_theirs=${7:-} cmp_run cmp_runs=${RUNS:-5} cmp_o=() cmp_t=() cmp_f=()
  local cmp_floor=${FLOOR:-}
  ((cmp_runs >= 5)) || cmp_runs=5
  for cmp_run in $(seq "$cmp_runs"); do
    [ -z "$cmp_prepare_ours" ] || "$cmp_prepare_ours" "$cmp_run" >/dev/null
    cmp_o+=("$(timed "$cmp_ours" "$cmp_run")")
    [ -z "$cmp_prepare_theirs" ] || "$cmp_prepare_theirs" "$cmp_run" >/dev/null
    cmp_t+=("$(timed "$cmp_theirs" "$cmp_run")")
    [ -z "$cmp_floor" ] || cmp_f+=("$(timed "$cmp_floor" "$cmp_run")")
  done
  report "$cmp_what" "$cmp_reference" "$cmp_goal" "${cmp_o[*]}" "${cmp_t[*]}"
  [ -z "$cmp_floor" ] || floor_report "$cmp_what" "${FLOOR_WHAT:-$cmp_floor}" "${cmp_o[*]}" "${cmp_f[*]}"
}

# The median, least and greatest of the first n entries of an awk array,
# for the reports below.
stats_awk='
    function median(a, n,   i, j, t, b) {
      for (i = 1; i <= n; i++) b[i] = a[i]
      for (i = 2; i <= n; i++) for (j = i; j > 1 && b[j - 1] > b[j]; j--) { t = b[j]; b[j] = b[j - 1]; b[j - 1] = t }
      return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
    }
    function low(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] < m) m = a[i]; return m }
    function high(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] > m) m = a[i]; return m }
'

# floor_report WHAT FLOOR "OUR TIMES" "FLOOR TIMES": the floor's median and
# range, and how many times the floor our median is (with its range over the
# runs taken side by side); a line for a person and a FLOOR line for the
# table scripts/bench prints.
floor_report() {
  awk -v what="$1" -v floor="$2" -v ours="$3" -v floors="$4" "$stats_awk"'
    BEGIN {
      n = split(ours, o, " "); split(floors, f, " ")
      for (i = 1; i <= n; i++) x[i] = o[i] / f[i]
      mo = median(o, n); mf = median(f, n)
      printf "  floor (%s): %.3f s (%.3f-%.3f); ours is %.2f x the floor (%.2f-%.2f)\n", floor, mf, low(f, n), high(f, n), \
        mo / mf, low(x, n), high(x, n)
      printf "FLOOR\t%s\t%s\t%.3f\t%.3f\t%.2f\t%.2f-%.2f\n", what, floor, mo, mf, mo / mf, low(x, n), high(x, n)
    }'
}

# The machine's load averages (1, 5 and 15 minutes), for the record of a run.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# report WHAT REFERENCE GOAL "OUR TIMES" "REFERENCE TIMES": the medians, the
# range of each side, x = reference median / our median, and the range of x
# over the runs taken side by side.
report() {
  awk -v what="$1" -v ref="$2" -v goal="$3" -v ours="$4" -v theirs="$5" "$stats_awk"'
    BEGIN {
      n = split(ours, o, " "); split(theirs, t, " ")
      for (i = 1; i <= n; i++) x[i] = t[i] / o[i]
      mo = median(o, n); mt = median(t, n); r = mt / mo
      met = goal == "-" ? "-" : (r >= goal ? "yes" : "no")
      printf "%s: %.3f s (%.3f-%.3f), %s: %.3f s (%.3f-%.3f), x %.2f (%.2f-%.2f over %d runs each)%s\n", \
        what, mo, low(o, n), high(o, n), ref, mt, low(t, n), high(t, n), r, low(x, n), high(x, n), n, \
        goal == "-" ? "" : sprintf(", goal >= %s: %s", goal, met)
      printf "RATIO\t%s\t%s\t%.2f\t%.3f\t%.3f\t%.2f-%.2f\t%s\t%s\n", what, ref, r, mo, mt, low(x, n), high(x, n), goal, met
    }'
}

