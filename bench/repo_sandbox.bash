# Shared by bench/repo_bench.sh and bench/restore_bench.sh (sourced, not run):
# a sandboxed package root with the account alice, an initialised repository
# volume, her sync folder and the restore task record, and the timing helpers.
# Needs $TESSARINE_BUILD (the Release build folder) and $work (a scratch
# folder); restored items get their stored owners, so it must run as root.

vesk=${VESK:-${TESSARINE_BUILD:?set TESSARINE_BUILD to the Release build folder}/tools/vesk}
vesk_restore=${VESK_RESTORE:-$(dirname "$vesk")/vesk-restore}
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

# run NAME BEFORE COMMAND...: runs BEFORE (untimed, through eval) and then the
# command, $REPEAT times (default 3); records the best wall time and the
# largest peak memory as "seconds kib" in $work/NAME.t.
run() {
  local name=$1 before=$2
  shift 2
  local best="" peak=0 s k
  for _ in $(seq 1 "${REPEAT:-3}"); do
    eval "$before"
    sync
    /usr/bin/time -f "%e %M" -o "$work/$name.one" "$@" >/dev/null 2>"$work/$name.err" || {
      echo "$name failed (status $?):" >&2
      cat "$work/$name.err" >&2
      exit 1
    }
    read -r s k <"$work/$name.one"
    if [[ -z $best ]] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    ((k > peak)) && peak=$k
  done
  echo "$best $peak" >"$work/$name.t"
}
secs() { cut -d' ' -f1 "$work/$1.t"; }
kib() { cut -d' ' -f2 "$work/$1.t"; }

# report LABEL OURS PEER TARGET: wall times, peak memory and their ratio.
report() {
  local ratio
  ratio=$(awk -v a="$(secs "$2")" -v b="$(secs "$3")" 'BEGIN { if (b <= 0) b = 0.01; printf "%.2f", a / b }')
  local goal="target <= $4"
  [[ $4 != - ]] || goal="no target"
  printf "%-40s ours %7.2fs %8d KiB | %-10s %7.2fs %8d KiB | ratio %s (%s)\n" \
    "$1" "$(secs "$2")" "$(kib "$2")" "$3" "$(secs "$3")" "$(kib "$3")" "$ratio" "$goal"
}
