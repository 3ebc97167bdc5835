# Timing helpers of the benchmark scripts (sourced, not run). Results go to
# $work, which the sourcing script sets.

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
