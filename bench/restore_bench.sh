#!/usr/bin/env bash
# vesk-restore against the backup tools restic and rdiff-backup restoring the
# same data from their own repositories, and against copying it, all
# measured in the same run, with a cold repository (page cache dropped
# before each run; root only) and a warm one:
#  1. a tree of small files (100 folders, 1-8 KiB each) at its newest state,
#     at 10,000 files and at 100,000 (targets: at most 0.6x restic, peak
#     memory at most 64 MiB, and the time per file of the larger tree at
#     most 1.2x that of the smaller: linear cost);
#  2. the 10,000-file tree on an encrypted share against the plain one
#     (target: at most 1.2x), the runs of the two alternating;
#  3. one file (default 128 MiB) at the version 10 patches back (target: at
#     most 0.5x the faster peer).
# The backups of every side are timed once and shown; only restores have
# targets. Backups run without disk flushes (eatmydata) on every side, so
# that a tree of 100,000 files is backed up in minutes, not hours;
# BACKUP_FSYNC=1 keeps them. Every restored item is compared with its
# original.
#
# Environment: TESSARINE_BUILD (Release build folder with tools/vesk,
# tools/vesk-restore and tools/cloud-cached), RESTORE_BENCH_MIB (file size),
# RESTORE_BENCH_FILES (tree sizes, multiples of 100; default "10000 100000";
# the first is the one the targets and the encrypted share use), BENCH_DIR
# (work folder), REPEAT (runs per figure, best wall time counts; default 3,
# and 1 for trees over 20,000 files). Runs as root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mib=${RESTORE_BENCH_MIB:-128}
read -r -a sizes <<<"${RESTORE_BENCH_FILES:-10000 100000}"
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/restore-bench.XXXXXX")
trap 'stop_daemon; rm -rf "$work"' EXIT
source "$here/repo_sandbox.bash"
source "$here/backup_peers.bash"
make_sandbox
make_encrypted_share vault
peers_init
nosync=(eatmydata)
[[ ${BACKUP_FSYNC:-0} == 0 ]] || nosync=()
((${#nosync[@]} == 0)) || command -v eatmydata >/dev/null || { echo "eatmydata is missing (scripts/setup --bench)" >&2; exit 1; }
temperatures=(warm)
if can_drop_caches; then temperatures=(cold warm); else echo "(cannot drop the page cache here: warm runs only)"; fi

# request VIEW NODE SYNC: the restore tool's argument.
request() { printf '(%s, %s, %s)' "$1" "$2" "$3"; }

# cache_state TEMPERATURE: what runs before each timed restore.
cache_state() { [[ $1 == cold ]] && echo drop_caches || echo :; }

# empty_trash: removes what earlier runs set aside (untimed, between cases),
# then waits out the time in which ext4 still passes over the inodes just
# freed when it creates files (up to 35 seconds; a tree of 100,000 files
# removed would slow the next case's runs, every side's alike).
empty_trash() {
  [[ -e $work/trash ]] || return 0
  rm -rf "$work/trash"
  sync
  sleep "${TRASH_SETTLE_SECONDS:-40}"
}

# same_tree A B: fails the run when the trees differ in content.
same_tree() { diff -r "$1" "$2" >/dev/null || { echo "MISMATCH: $2 differs from $1" >&2; exit 1; }; }

make_tree() {  # FOLDER FILES
  python3 - "$1" "$2" <<'PY'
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
  chown -R 1001:1001 "$1"
}

# plain_and_vault: one restore of the tree from the plain share and one from
# the encrypted share, for rounds: the two sides alternate, so that the
# machine's load and the state of the file system (removals just before a
# run slow creating files) weigh on both alike. Uses tree_case's variables.
plain_and_vault() {
  run "ours_${t}_$n" "set_aside '$sync_folder/tree$n'; $(cache_state "$t")" \
    "$vesk_restore" "$(request "$view_id" "$node" 0)"
  run "vault_${t}_$n" "set_aside '$share_folder/tree$n'; $(cache_state "$t")" \
    "$vesk_restore" "$(request "$share_view" "$vault_node" 0)"
}

# tree_case FILES: backs up and restores a tree of FILES files on every side.
tree_case() {
  local n=$1 src=$work/tree$n
  local REPEAT=${REPEAT:-$((n > 20000 ? 1 : 3))}
  echo "generating a tree of $n files"
  make_tree "$src" "$n"
  echo "backing up the tree of $n files"
  local node vault_node=""
  REPEAT=1 run "backup_ours_$n" '' "${nosync[@]}" bash -c '"$0" repo commit alice "$1" "$2" >"$3"' "$vesk" "$src" "/tree$n" "$work/commit.out"
  node=$(json_field node_id <"$work/commit.out")
  if [[ $n == "${sizes[0]}" ]]; then
    echo "the same tree on the encrypted share"
    REPEAT=1 run "backup_vault_$n" '' "${nosync[@]}" bash -c '"$0" repo commit @vault "$1" "$2" >"$3"' "$vesk" "$src" "/tree$n" "$work/commit.out"
    vault_node=$(json_field node_id <"$work/commit.out")
  fi
  REPEAT=1 run "backup_restic_$n" '' "${nosync[@]}" "${peer[@]}" restic_backup "$src" "tree$n"
  REPEAT=1 run "backup_rdb_$n" '' "${nosync[@]}" "${peer[@]}" rdb_backup "$src" "tree$n" 1600000000
  for t in "${temperatures[@]}"; do
    echo "restoring the tree of $n files ($t)"
    if [[ -n $vault_node ]]; then
      rounds plain_and_vault
      same_tree "$src" "$share_folder/tree$n"
    else
      run "ours_${t}_$n" "set_aside '$sync_folder/tree$n'; $(cache_state "$t")" \
        "$vesk_restore" "$(request "$view_id" "$node" 0)"
    fi
    same_tree "$src" "$sync_folder/tree$n"
    run "restic_${t}_$n" "set_aside '$work/restic.out'; $(cache_state "$t")" "${peer[@]}" restic_restore "tree$n" "$work/restic.out"
    same_tree "$src" "$work/restic.out"
    run "rdb_${t}_$n" "set_aside '$work/rdb.out'; $(cache_state "$t")" "${peer[@]}" rdb_restore "tree$n" now "$work/rdb.out"
    same_tree "$src" "$work/rdb.out"
    run "cp_${t}_$n" "set_aside '$work/cp.out'; $(cache_state "$t")" cp -a "$src" "$work/cp.out"
    empty_trash
  done
  rm -rf "$src"
}

big_case() {
  echo "generating $mib MiB x 11 versions"
  mkdir "$work/big" "$work/bigsrc"
  python3 "$here/delta_gen.py" "$work/big" "$mib" 10 7
  echo "backing up 11 versions on every side"
  local first_sync="" big_node="" line
  for v in $(seq 0 10); do
    cp "$work/big/v$v" "$work/bigsrc/big.bin"
    touch -d "@$((1600000000 + v))" "$work/bigsrc/big.bin"
    REPEAT=1 run "backup_ours_big$v" '' "${nosync[@]}" bash -c '"$0" repo commit alice "$1" /big.bin >"$2"' "$vesk" "$work/bigsrc/big.bin" "$work/commit.out"
    line=$(head -n 1 "$work/commit.out")
    [[ -n $first_sync ]] || { first_sync=$(json_field sync_id <<<"$line"); big_node=$(json_field node_id <<<"$line"); }
    REPEAT=1 run "backup_restic_big$v" '' "${nosync[@]}" "${peer[@]}" restic_backup "$work/bigsrc" "big$v"
    REPEAT=1 run "backup_rdb_big$v" '' "${nosync[@]}" "${peer[@]}" rdb_backup "$work/bigsrc" big $((1600000000 + 10 * v))
  done
  for t in "${temperatures[@]}"; do
    echo "restoring the file 10 versions back ($t)"
    run "ours_${t}_big" "set_aside '$sync_folder/big.bin'; $(cache_state "$t")" \
      "$vesk_restore" "$(request "$view_id" "$big_node" "$first_sync")"
    cmp -s "$work/big/v0" "$sync_folder/big.bin" || { echo "MISMATCH: restored file differs" >&2; exit 1; }
    run "restic_${t}_big" "set_aside '$work/restic.out'; $(cache_state "$t")" "${peer[@]}" restic_restore big0 "$work/restic.out"
    cmp -s "$work/big/v0" "$work/restic.out/big.bin" || { echo "MISMATCH: restic's file differs" >&2; exit 1; }
    run "rdb_${t}_big" "set_aside '$work/rdb.out'; $(cache_state "$t")" "${peer[@]}" rdb_restore big/big.bin 1600000000 "$work/rdb.out"
    cmp -s "$work/big/v0" "$work/rdb.out" || { echo "MISMATCH: rdiff-backup's file differs" >&2; exit 1; }
    run "cp_${t}_big" "set_aside '$work/cp.out'; $(cache_state "$t")" cp "$work/big/v0" "$work/cp.out"
    empty_trash
  done
}

for n in "${sizes[@]}"; do tree_case "$n"; done
big_case

# faster NAME_A NAME_B NAME: records the faster of two runs under NAME.
faster() { if awk -v a="$(secs "$1")" -v b="$(secs "$2")" 'BEGIN { exit !(a <= b) }'; then cp "$work/$1.t" "$work/$3.t"; else cp "$work/$2.t" "$work/$3.t"; fi; }

echo
echo "-- backups (timed once; no target; disk flushes ${nosync[*]:+taken out by }${nosync[*]:-kept})"
for n in "${sizes[@]}"; do
  report "backup of $n small files vs restic" "backup_ours_$n" "backup_restic_$n" -
  report "backup of $n small files vs rdiff-b." "backup_ours_$n" "backup_rdb_$n" -
done
report "backup of $mib MiB, 11th version vs restic" backup_ours_big10 backup_restic_big10 -
report "backup of $mib MiB, 11th version vs rdiff-b." backup_ours_big10 backup_rdb_big10 -
for t in "${temperatures[@]}"; do
  echo "-- restores, $t repository"
  for n in "${sizes[@]}"; do
    report "restore of $n small files vs restic" "ours_${t}_$n" "restic_${t}_$n" 0.6
    report "restore of $n small files vs rdiff-b." "ours_${t}_$n" "rdb_${t}_$n" -
    report "restore of $n small files vs cp -a" "ours_${t}_$n" "cp_${t}_$n" -
    report_memory "restore of $n small files, memory" "ours_${t}_$n" 64
  done
  if ((${#sizes[@]} > 1)); then
    report_linear "restore cost per file" "ours_${t}_${sizes[0]}" "${sizes[0]}" "ours_${t}_${sizes[-1]}" "${sizes[-1]}" 1.2
  fi
  report "restore of ${sizes[0]} files, encrypted/plain" "vault_${t}_${sizes[0]}" "ours_${t}_${sizes[0]}" 1.2
  faster "restic_${t}_big" "rdb_${t}_big" "peer_${t}_big"
  report "restore of $mib MiB 10 back vs faster peer" "ours_${t}_big" "peer_${t}_big" 0.5
  report "restore of $mib MiB, 10 back vs restic" "ours_${t}_big" "restic_${t}_big" -
  report "restore of $mib MiB, 10 back vs rdiff-b." "ours_${t}_big" "rdb_${t}_big" -
  report "restore of $mib MiB, 10 back vs cp" "ours_${t}_big" "cp_${t}_big" -
  report_memory "restore of $mib MiB, memory" "ours_${t}_big" 64
done
