#!/usr/bin/env bash
# vesk-restore against copying the result, measured in the same run:
#  1. a folder of 10,000 small files (100 folders of 100 files, 1-8 KiB)
#     against `cp -a` of the same tree (target: ratio <= 5);
#  2. one file (default 256 MiB) at the version 10 reverse patches away from
#     the basis against `cp` of that version (target: ratio <= 2).
# Every restored item is compared with its original. Prints wall time and
# peak memory of each run.
#
# Environment: TESSARINE_BUILD (Release build folder with tools/vesk and
# tools/vesk-restore), RESTORE_BENCH_MIB (file size), RESTORE_BENCH_FILES
# (files of the tree, a multiple of 100), BENCH_DIR (work folder), REPEAT
# (runs per figure; the best wall time counts). Runs as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mib=${RESTORE_BENCH_MIB:-256}
files=${RESTORE_BENCH_FILES:-10000}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/restore-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$here/repo_sandbox.bash"
make_sandbox

request() { printf '(%s, %s, %s)' "$view_id" "$1" "$2"; }

echo "generating a tree of $files files in $work/tree"
python3 - "$work/tree" "$files" <<'PY'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
for d in range(100):
    folder = os.path.join(root, f"d{d:02d}")
    os.makedirs(folder)
    for i in range(files // 100):
        path = os.path.join(folder, f"f{i:03d}.dat")
        with open(path, "wb") as f:
            f.write(rng.randbytes(rng.randrange(1024, 8193)))
        os.utime(path, (1600000000 + i, 1600000000 + i))
PY
chown -R 1001:1001 "$work/tree"
echo "committing the tree"
tree_node=$(commit "$work/tree" /tree | json_field node_id)

run tree_ours "set_aside '$sync_folder/tree'" "$vesk_restore" "$(request "$tree_node" 0)"
diff -r "$work/tree" "$sync_folder/tree" >/dev/null || { echo "MISMATCH: restored tree differs" >&2; exit 1; }
run tree_cp "set_aside '$work/tree.cp'" cp -a "$work/tree" "$work/tree.cp"

echo "generating $mib MiB x 11 versions"
mkdir "$work/big"
python3 "$here/delta_gen.py" "$work/big" "$mib" 10 7
echo "committing 11 versions"
first_sync=""
for v in $(seq 0 10); do
  cp "$work/big/v$v" "$work/big.bin"
  touch -d "@$((1600000000 + v))" "$work/big.bin"
  line=$(commit "$work/big.bin" /big.bin)
  [[ -n $first_sync ]] || { first_sync=$(json_field sync_id <<<"$line"); big_node=$(json_field node_id <<<"$line"); }
done
rm -f "$work/big.bin"
cat "$work/big/v0" >/dev/null  # both sides read from memory
run big_ours "set_aside '$sync_folder/big.bin'" "$vesk_restore" "$(request "$big_node" "$first_sync")"
cmp -s "$work/big/v0" "$sync_folder/big.bin" || { echo "MISMATCH: restored file differs" >&2; exit 1; }
run big_cp "set_aside '$work/big.cp'" cp "$work/big/v0" "$work/big.cp"

echo
report "restore of $files small files" tree_ours tree_cp 5
report "restore of $mib MiB, 10 patches from basis" big_ours big_cp 2
