# Sourced by the big-file benches after bench/common.sh; they set `pin` (the
# cores both sides run on), `work` and `mem_goal_kb`.

# S MiB of pseudo-random bytes, the same every time.
random_bytes() {
  head -c $(($1 << 20)) /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 0 2>/dev/null
}

# Each side pinned, its peak memory (KiB) added to its own file.
ours() { /usr/bin/time -f %M -a -o "$memfile" taskset -c "$pin" "$@"; }
theirs() { /usr/bin/time -f %M -a -o "$refmemfile" taskset -c "$pin" "$@"; }

# median of the numbers in a file, one a line
median_of() { sort -n "$1" | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# step WHAT REFERENCE GOAL RUN_OURS RUN_THEIRS PREPARE_OURS PREPARE_THEIRS
# compare's line, then the median peak memory of each side against mem_goal_kb.
step() {
  memfile=$work/mem.ours refmemfile=$work/mem.theirs
  : >"$memfile"
  : >"$refmemfile"
  compare "$@"
  local mo mt met
  mo=$(median_of "$memfile")
  mt=$(median_of "$refmemfile")
  met=$( ((mo < mem_goal_kb)) && echo yes || echo no)
  printf '  peak memory: ours %.1f MiB (%s), %s %.1f MiB; goal < %s MiB: %s; load %s\n' \
    "$(awk -v k="$mo" 'BEGIN { print k / 1024 }')" "$(sort -n "$memfile" | tr '\n' ' ' | sed 's/ $//')" "$2" \
    "$(awk -v k="$mt" 'BEGIN { print k / 1024 }')" $((mem_goal_kb / 1024)) "$met" "$(load_average)"
  printf 'MEMORY\t%s\t%s\t%s\t%s\n' "$1" "$mo" "$mt" "$met"
}

# The patch steps both archive benches time. Each script names in `changed`
# the one file of route/ whose contents differ between the two archives;
# its bsdiff difference lies beside the work as that name's stem + ".diff".
clear_sets() { rm -rf "$work/sets"; }
clear_ref() { rm -rf "$work/ref"; }
run_diff() { ours "$converter" patchdiff "$work/old-va/route.va" "$work/new-va/route.va" "$work/sets"; }
ref_diff() {
  theirs sh -c '(cd "$1/old" && find . -type f -print0 | xargs -0 md5sum) >/dev/null &&
    (cd "$1/new" && find . -type f -print0 | xargs -0 md5sum) >/dev/null &&
    mkdir -p "$1/ref" && bsdiff "$1/old/route/$2" "$1/new/route/$2" "$1/ref/${2%.*}.diff"' - "$work" "$changed"
}
copy_old() { rm -rf "$work/apply" && mkdir "$work/apply" && cp "$work/old-va/route.va" "$work/apply/"; }
clear_copy() { rm -rf "$work/copy"; }
run_apply() { ours "$converter" patchapply "$work/apply/route.va" "$work/sets/route-diff.va"; }
ref_apply() {
  theirs sh -c 'cp -r "$1/old-va" "$1/copy" && bspatch "$1/old/route/$2" "$1/copy/$2" "$1/${2%.*}.diff"' - "$work" "$changed"
}
