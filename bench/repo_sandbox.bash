# Shared by bench/repo_bench.sh and bench/restore_bench.sh (sourced, not run):
# a sandboxed package root with the account alice, an initialised repository
# volume, her sync folder and the restore task record; it brings the timing
# helpers of bench_timing.bash along.
# Needs $TESSARINE_BUILD (the Release build folder) and $work (a scratch
# folder); restored items get their stored owners, so it must run as root.

source "$(dirname "${BASH_SOURCE[0]}")/bench_timing.bash"

vesk=${VESK:-${TESSARINE_BUILD:?set TESSARINE_BUILD to the Release build folder}/tools/vesk}
vesk_restore=${VESK_RESTORE:-$(dirname "$vesk")/vesk-restore}
cloud_cached=$(dirname "$vesk")/cloud-cached
for program in "$vesk" "$vesk_restore"; do
  [[ -x $program ]] || { echo "$(basename "$0"): $program is missing" >&2; exit 1; }
done
((EUID == 0)) || { echo "$(basename "$0"): run as root (restored items get their stored owners)" >&2; exit 1; }

# make_sandbox: sets TESSARINE_ROOT, view_id and sync_folder.
make_sandbox() {
  export TESSARINE_ROOT=$work/root
  local r=$TESSARINE_ROOT
  mkdir -p "$r/etc/orva/share-keys" "$r/tmp" "$r/var/log" "$r/var/run" "$work/volume" \
    "$r/home/alice/Tessarine/@eaDir/@tmp"
  printf 'alice:x:1001:1001:Alice:%s:/bin/sh\n' "$r/home/alice" >"$r/etc/passwd"
  printf 'administrators:x:101:\nalice:x:1001:\n' >"$r/etc/group"
  printf 'alice:*:19000:0:99999:7:::\n' >"$r/etc/shadow"
  : >"$r/etc/orva/shares.conf"
  "$vesk" repo init --volume "$work/volume" >/dev/null
  view_id=$("$vesk" repo add-user alice | sed -n 's/.*"view_id":\([0-9]*\).*/\1/p')
  [[ -n $view_id ]] || { echo "cannot add alice" >&2; exit 1; }
  "$vesk" task create admin vesk_restore_progress --data '{}' >/dev/null
  sync_folder=$r/home/alice/Tessarine
}

# commit LOCAL VIEWPATH: `vesk repo commit alice`; prints its JSON lines.
commit() { "$vesk" repo commit alice "$1" "$2"; }

# json_field NAME: the first value of the numeric field NAME on standard input.
json_field() { sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" | sed -n 1p; }  # reads all: no SIGPIPE

# set_aside PATH: moves PATH, when there, into $work/trash. Nothing is removed
# before a timed run: on some file systems (ext4 without a journal) creating
# files right after removing many walks past every recently freed inode.
set_aside() {
  [[ -e $1 ]] || return 0
  mkdir -p "$work/trash"
  mv "$1" "$(mktemp -d "$work/trash/XXXXXX")/"
}

# make_encrypted_share NAME: an encrypted share NAME with a random key, its
# repository view, and the cache daemon that hands the key to the restore
# tool (stop_daemon ends it). Sets share_view and share_folder.
make_encrypted_share() {
  local r=$TESSARINE_ROOT
  [[ -x $cloud_cached ]] || { echo "$(basename "$0"): $cloud_cached is missing" >&2; exit 1; }
  share_folder=$r/shares/$1
  mkdir -p "$share_folder/@eaDir"
  printf '[%s]\npath=%s\nencryption=yes\nmounted=yes\n' "$1" "$share_folder" >>"$r/etc/orva/shares.conf"
  head -c 64 /dev/urandom >"$r/etc/orva/share-keys/$1.key"
  chmod 600 "$r/etc/orva/share-keys/$1.key"
  "$cloud_cached" --foreground &
  daemon_pid=$!
  # The pid file appears once the daemon listens.
  for _ in $(seq 100); do [[ -s $r/var/run/cloud-cached.pid ]] && break; sleep 0.1; done
  [[ -s $r/var/run/cloud-cached.pid ]] || { echo "cloud-cached did not start" >&2; exit 1; }
  share_view=$("$vesk" repo add-share "$1" | json_field view_id)
  [[ -n $share_view ]] || { echo "cannot add the share $1" >&2; exit 1; }
}

# stop_daemon: ends the cache daemon that make_encrypted_share started.
stop_daemon() {
  [[ -n ${daemon_pid:-} ]] || return 0
  kill "$daemon_pid" 2>/dev/null || true
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=
}
