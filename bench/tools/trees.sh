# Sourced by the patch benches after bench/common.sh, with `work`, `driver`
# and `converter` set: two generated trees of 8 archives (about 320 files
# each, 200 MB in all, random and compressible files, 10 % of the files
# changed, one added and one removed per archive) as folders and archives.
# old/<archive>/... and new/<archive>/...; changed.txt lists the changed pairs.
/usr/bin/python3 - "$work" <<'PY'
import pathlib, random, sys
root = pathlib.Path(sys.argv[1])
rng = random.Random(29)
words = "track signal station platform freight engine coach bogey gradient ballast depot siding".split()
changed = []
for a in range(8):
    archive = "route%d" % a
    for n in range(40):
        rel = "%s/%s/file%02d.%s" % (archive, ("maps", "art", "sounds", "scripts")[n % 4], n, ("bin", "txt")[n % 2])
        size = rng.choice((20_000, 100_000, 300_000, 600_000, 1_000_000)) + rng.randrange(1000)
        if n % 2:
            data = " ".join(rng.choice(words) for _ in range(size // 6)).encode()[:size]
        else:
            data = rng.randbytes(size)
        new = data
        if rng.random() < 0.10 and n < 38:
            edit = bytearray(data)
            for _ in range(8):
                at = rng.randrange(len(edit))
                edit[at:at + 64] = rng.randbytes(64)
            new = bytes(edit)
            changed.append(rel)
        for side, content in (("old", data), ("new", new)):
            if (side, n) in (("old", 39), ("new", 38)):
                continue  # one file removed, one added per archive
            path = root / side / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
(root / "changed.txt").write_text("".join(c + "\n" for c in changed))
PY
for side in old new; do
  mkdir -p "$work/$side-va"
  for folder in "$work/$side"/*/; do
    name=$(basename "$folder")
    (cd "$folder" && "$driver" -r -k -c a "$work/$side-va/$name.va" '*' >/dev/null)
  done
done

