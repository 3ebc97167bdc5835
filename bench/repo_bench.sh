#!/usr/bin/env bash
# The repository's size on disk after ten versions of one file (default
# 64 MiB) with a few small edits each, committed with `vesk repo commit` the
# way the server receives them, against the file's own size (target: ratio
# <= 1.2). Also prints each commit's wall time and peak memory against `cp`
# of the same file (no target: a commit reads, signs, diffs and rewrites it).
#
# Then a tree of many small files (REPO_BENCH_FILES, default 10,000 and
# 100,000, about 4 KB each) committed at once: milliseconds per file (target
# <= 0.5) and peak memory (target: flat, about the same for both counts),
# against `cp -r` of the same tree.
#
# Environment: TESSARINE_BUILD (Release build folder with tools/vesk and
# tools/vesk-restore), REPO_BENCH_MIB (file size), REPO_BENCH_FILES (tree
# sizes), BENCH_DIR (work folder). Runs as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mib=${REPO_BENCH_MIB:-64}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/repo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/repo_sandbox.bash"
make_sandbox

echo "generating $mib MiB x 10 versions (5 small edits each) in $work"
python3 - "$work" "$mib" <<'PY'
import random, sys
folder, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(9)
data = bytearray(rng.randbytes(mib << 20))
for v in range(10):
    if v > 0:
        for _ in range(5):  # small overwrites
            at = rng.randrange(len(data) - 64)
            data[at:at + 64] = rng.randbytes(64)
    with open(f"{folder}/v{v}", "wb") as f:
        f.write(data)
PY

local_file=$work/f.bin
for v in $(seq 0 9); do
  cp "$work/v$v" "$local_file"
  touch -d "@$((1600000000 + v))" "$local_file"
  # Commit time is measured once per version (a commit cannot be repeated).
  REPEAT=1 run "commit$v" "" "$vesk" repo commit alice "$local_file" /f.bin
done
REPEAT=3 run cp "set_aside '$work/cp.bin'" cp "$work/v9" "$work/cp.bin"
"$vesk" repo verify alice >/dev/null || { echo "verify failed" >&2; exit 1; }

echo
for v in 0 1 9; do report "commit of version $((v + 1)) ($mib MiB)" "commit$v" cp "-"; done
repo=$work/volume/@tessarine/@sync
repo_kib=$(du -sk "$repo" | cut -f1)
file_kib=$(du -sk "$work/v9" | cut -f1)
patches=$(du -sk "$repo"/stores/*/patch | cut -f1)
awk -v r="$repo_kib" -v f="$file_kib" -v p="$patches" 'BEGIN {
  printf "%-40s ours %8d KiB | file %8d KiB | ratio %.3f (target <= 1.2); reverse patches %d KiB\n",
    "repository on disk, 10 versions", r, f, r / f, p }'

# small_tree FOLDER COUNT: COUNT files of 1 to 8 KB, 100 per folder.
small_tree() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(n)
for i in range(n):
    d = os.path.join(root, "d%04d" % (i // 1000), "e%02d" % ((i // 100) % 10))
    if i % 100 == 0:
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d" % i), "wb") as f:
        f.write(rng.randbytes(rng.randrange(1024, 8192)))
PY
}
for n in ${REPO_BENCH_FILES:-10000 100000}; do
  echo "generating $n small files"
  small_tree "$work/small$n" "$n"
  sync
  REPEAT=1 run "small$n" "" "$vesk" repo commit alice "$work/small$n" "/small$n"
  REPEAT=1 run "cp$n" "set_aside '$work/cp$n'" cp -r "$work/small$n" "$work/cp$n"
done
"$vesk" repo verify alice >/dev/null || { echo "verify failed" >&2; exit 1; }
echo
for n in ${REPO_BENCH_FILES:-10000 100000}; do
  report "commit of $n small files" "small$n" "cp$n" "-"
  awk -v s="$(secs "small$n")" -v n="$n" -v k="$(kib "small$n")" 'BEGIN {
    printf "%-40s %.3f ms per file (target <= 0.5), peak %d KiB\n", "", s * 1000 / n, k }'
done
