# Timing helpers of the benchmark scripts (sourced, not run). Results go to
# $work, which the sourcing script sets.

# run NAME BEFORE COMMAND...: runs BEFORE (untimed, through eval) and then the
# command, $REPEAT times (default 3); records the best wall time, the largest
# peak memory and the least processor time (user and system) as "seconds
# kib cpu_seconds" in $work/NAME.t. The wall time is the shell's, to the
# millisecond (/usr/bin/time gives hundredths: a seventh of a 0.07 s run);
# it includes starting /usr/bin/time, alike for every command.
# With KEEP_BEST=1 the record also keeps the figures of earlier calls for
# NAME, so that runs of two sides can alternate (see rounds).
run() {
  local name=$1 before=$2
  shift 2
  local best="" peak=0 cpu="" s k u y
  if [[ ${KEEP_BEST:-0} == 1 && -f $work/$name.t ]]; then read -r best peak cpu <"$work/$name.t"; fi
  for _ in $(seq 1 "${REPEAT:-3}"); do
    eval "$before"
    sync
    local TIMEFORMAT=%3R
    { time /usr/bin/time -f "%M %U %S" -o "$work/$name.one" "$@" >/dev/null 2>"$work/$name.err"; } 2>"$work/$name.wall" || {
      echo "$name failed (status $?):" >&2
      cat "$work/$name.err" >&2
      exit 1
    }
    read -r s <"$work/$name.wall"
    read -r k u y <"$work/$name.one"
    if [[ -z $best ]] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    ((k > peak)) && peak=$k
    cpu=$(awk -v u="$u" -v y="$y" -v c="$cpu" 'BEGIN { t = u + y; printf "%.2f", (c == "" || t < c) ? t : c }')
  done
  echo "$best $peak $cpu" >"$work/$name.t"
}
# rounds FUNCTION: calls FUNCTION $REPEAT times (default 3) with REPEAT=1
# and KEEP_BEST=1, so each of its runs happens once per call and the best of
# all calls counts. The runs of the two sides of a figure then alternate, and
# a change in the machine's load weighs on both alike.
rounds() {
  for _ in $(seq 1 "${REPEAT:-3}"); do REPEAT=1 KEEP_BEST=1 "$1"; done
}
secs() { cut -d' ' -f1 "$work/$1.t"; }
kib() { cut -d' ' -f2 "$work/$1.t"; }
cpu() { cut -d' ' -f3 "$work/$1.t"; }

# report LABEL OURS PEER TARGET: wall times, peak memory, processor times and
# the ratio of the wall times. On a busy machine the processor times show
# what waiting for a core hid.
report() {
  local ratio
  ratio=$(awk -v a="$(secs "$2")" -v b="$(secs "$3")" 'BEGIN { if (b <= 0) b = 0.01; printf "%.2f", a / b }')
  local goal="target <= $4: met"
  awk -v r="$ratio" -v t="$4" 'BEGIN { exit !(t != "-" && r > t) }' && goal="target <= $4: MISSED"
  [[ $4 != - ]] || goal="no target"
  printf "%-40s ours %7.3fs %8d KiB cpu %6.2fs | %-10s %7.3fs %8d KiB cpu %6.2fs | ratio %s (%s)\n" \
    "$1" "$(secs "$2")" "$(kib "$2")" "$(cpu "$2")" "$3" "$(secs "$3")" "$(kib "$3")" "$(cpu "$3")" "$ratio" "$goal"
}

# drop_caches: empties the page cache, so the next run reads from disk.
# Root only; can_drop_caches tells whether it is possible here.
can_drop_caches() { [[ -w /proc/sys/vm/drop_caches ]]; }
drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# report_memory LABEL NAME LIMIT_MIB: the peak memory of NAME against a limit.
report_memory() {
  awk -v l="$1" -v k="$(kib "$2")" -v m="$3" 'BEGIN {
    printf "%-40s peak %8d KiB = %.1f MiB (target <= %d MiB: %s)\n", l, k, k / 1024, m, (k <= m * 1024) ? "met" : "MISSED" }'
}

# report_linear LABEL SMALL N_SMALL LARGE N_LARGE TARGET: time per item of
# the larger run against the smaller one.
report_linear() {
  awk -v l="$1" -v a="$(secs "$2")" -v n="$3" -v b="$(secs "$4")" -v m="$5" -v t="$6" 'BEGIN {
    if (a <= 0) a = 0.01
    r = (b / m) / (a / n)
    printf "%-40s %.3f ms per item at %d, %.3f ms at %d | ratio %.2f (target <= %s: %s)\n",
      l, 1000 * a / n, n, 1000 * b / m, m, r, t, (r <= t) ? "met" : "MISSED" }'
}
