# The backup tools measured beside vesk-restore (sourced, not run): restic and
# rdiff-backup, each keeping its repositories under $work/peers. Installed by
# `scripts/setup --bench`. Needs $work.

for program in restic rdiff-backup; do
  command -v "$program" >/dev/null || { echo "$(basename "$0"): $program is missing (scripts/setup --bench)" >&2; exit 1; }
done

# restic encrypts every repository; this one is scratch, its key a constant.
export RESTIC_PASSWORD=bench RESTIC_CACHE_DIR=$work/peers/restic-cache RESTIC_PROGRESS_FPS=0
restic_repo=$work/peers/restic
export work

peers_init() {
  mkdir -p "$work/peers"
  restic init --repo "$restic_repo" -q >/dev/null
}

# restic_backup FOLDER TAG: a snapshot of FOLDER's contents, tagged TAG.
restic_backup() { (cd "$1" && restic --repo "$restic_repo" -q backup --tag "$2" . >/dev/null); }

# restic_restore TAG TARGET: the newest snapshot tagged TAG into TARGET.
restic_restore() { restic --repo "$restic_repo" -q restore latest --tag "$1" --target "$2" >/dev/null; }

# rdb_backup FOLDER NAME TIME: a backup of FOLDER into the repository NAME,
# stamped TIME (seconds; later backups need later times).
rdb_backup() { rdiff-backup -v0 --current-time "$3" backup "$1" "$work/peers/rdb-$2" >/dev/null; }

# rdb_restore NAME[/PATH] TIME TARGET: PATH of the repository NAME as it was at TIME.
rdb_restore() { rdiff-backup -v0 restore --at "$2" "$work/peers/rdb-$1" "$3" >/dev/null; }

# The timing helpers run programs, not functions: `"${peer[@]}" FUNCTION
# ARGS...` runs one of the functions above in a child shell that sources this
# file again (exported functions would not survive a wrapper such as
# eatmydata, a /bin/sh script).
peer=(bash -c 'source "$0" && "$@"' "${BASH_SOURCE[0]}")
