#!/usr/bin/env bash
# Delta library against rdiff on generated files (default 256 MiB, scattered
# edits), at two option sets: rdiff's own choice of block and strong length
# for the file (its defaults, with the MD4 and rolling-sum format that both
# sides share) and -b 2048 -S 8. For each: signature, delta and patch
# against rdiff, and a chain of 10 patches restored through one merge
# against rdiff applying them one by one and against cp of the result.
# Prints wall time and peak memory of every run and each figure as a ratio
# to its peer. Signatures are compared byte for byte, and every delta and
# patch result by applying it.
#
# Environment: TESSARINE_BUILD (build folder holding tools/vesk), VESK (the
# vesk binary, overrides), BENCH_MIB (file size), BENCH_DIR (work folder),
# REPEAT (runs per figure, default 5; the best wall time counts).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vesk=${VESK:-${TESSARINE_BUILD:?set TESSARINE_BUILD or VESK}/tools/vesk}
mib=${BENCH_MIB:-256}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/delta-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/bench_timing.bash"
export REPEAT=${REPEAT:-5}

echo "generating $mib MiB x 11 versions in $work"
python3 "$here/delta_gen.py" "$work" "$mib" 10 7

same() { cmp -s "$1" "$2" || { echo "MISMATCH: $1 differs from $2" >&2; exit 1; }; }
# be32 FILE OFFSET: the big-endian 32-bit number at OFFSET.
be32() { od -An -tu4 --endian=big -j "$2" -N4 "$1" | tr -d ' '; }

# Both sides read from memory: the inputs of a run are read just before it,
# as other work on the machine may have evicted them.
warm() { cat "$@" >/dev/null; }

# measure SET RDIFF_OPTIONS...: every figure of one option set. The runs of
# the two sides of each figure alternate (rounds).
measure() {
  local set=$1
  shift
  local rdiff_sig=(rdiff -f signature -H md4 -R rollsum "$@")
  # The same block and strong length as rdiff chooses.
  "${rdiff_sig[@]}" v0 "sig.rdiff.$set"
  local block strong
  block=$(be32 "sig.rdiff.$set" 4)
  strong=$(be32 "sig.rdiff.$set" 8)
  sig_pair() {
    run "sig_ours_$set" 'warm v0' "$vesk" delta signature -b "$block" -S "$strong" v0 "sig.ours.$set"
    run "sig_rdiff_$set" 'warm v0' "${rdiff_sig[@]}" v0 "sig.rdiff.$set"
  }
  rounds sig_pair
  same "sig.ours.$set" "sig.rdiff.$set"

  delta_pair() {
    run "delta_ours_$set" "warm v1 sig.rdiff.$set" "$vesk" delta delta "sig.rdiff.$set" v1 delta.ours
    run "delta_rdiff_$set" "warm v1 sig.rdiff.$set" rdiff -f delta "sig.rdiff.$set" v1 delta.rdiff
  }
  rounds delta_pair
  rdiff -f patch v0 delta.ours check1 && same check1 v1 && rm -f check1

  # Outputs are removed before each run, untimed, so that no run replaces a
  # file: removing a 256 MiB file costs both sides the same, but on a file
  # system mounted with discard it waits for the disk, from 0.08 to 0.17 s
  # here, which would blur ratios of runs of 0.1 s.
  patch_pair() {
    run "patch_ours_$set" 'warm v0 delta.rdiff; rm -f out.ours' "$vesk" delta patch v0 delta.rdiff out.ours
    run "patch_rdiff_$set" 'warm v0 delta.rdiff; rm -f out.rdiff' rdiff -f patch v0 delta.rdiff out.rdiff
  }
  rounds patch_pair
  same out.ours v1
  same out.rdiff v1
  rm -f out.ours out.rdiff delta.ours delta.rdiff

  # The chain: d_i turns v(i-1) into v(i), made by rdiff (not timed).
  for i in $(seq 1 10); do
    "${rdiff_sig[@]}" "v$((i - 1))" s.tmp
    rdiff -f delta s.tmp "v$i" "d$i"
  done
  rm -f s.tmp
  local chain
  chain=$(for i in $(seq 1 10); do printf 'd%d ' "$i"; done)
  # rdiff's runs get rounds of their own: each writes and removes 2.5 GB,
  # and the discards of that removal would slow the run after it.
  chain_pair() {
    run "chain_ours_$set" "warm v0 $chain; rm -f chain.ours" "$vesk" delta patch v0 $chain chain.ours
    run "chain_cp_$set" 'warm v10; rm -f chain.cp' cp v10 chain.cp
  }
  rounds chain_pair
  chain_rdiff() { run "chain_rdiff_$set" "warm v0 $chain; rm -f chain.rdiff" bash chain_rdiff.sh; }
  rounds chain_rdiff
  same chain.ours v10
  same chain.rdiff v10
  rm -f chain.ours chain.rdiff chain.cp

  echo
  echo "-- $set: block $block, strong $strong"
  report "signature ($mib MiB)" "sig_ours_$set" "sig_rdiff_$set" 0.6
  report "delta (scattered edits)" "delta_ours_$set" "delta_rdiff_$set" 0.6
  report "patch" "patch_ours_$set" "patch_rdiff_$set" 0.9
  report "chain of 10 via merge vs rdiff 1-by-1" "chain_ours_$set" "chain_rdiff_$set" 0.25
  report "chain of 10 via merge vs cp" "chain_ours_$set" "chain_cp_$set" 1.2
}

cat >chain_rdiff.sh <<'SH'
set -e
rm -f chain.rdiff
cur=v0
for i in $(seq 1 10); do rdiff -f patch "$cur" "d$i" "seq$i"; [ "$cur" = v0 ] || rm -f "$cur"; cur="seq$i"; done
mv "$cur" chain.rdiff
SH

measure rdiff-defaults
measure b2048-S8 -b 2048 -S 8
