#!/usr/bin/env bash
# Delta library against rdiff on generated files (default 256 MiB, scattered
# edits): signature, delta and patch, and a chain of 10 patches restored
# through one merge against rdiff applying them one by one and against cp of
# the result. Prints wall time and peak memory of every run and each figure
# as a ratio to its peer. Every result is compared byte for byte.
#
# Environment: TESSARINE_BUILD (build folder holding tools/vesk), VESK (the
# vesk binary, overrides), BENCH_MIB (file size), BENCH_DIR (work folder),
# REPEAT (runs per figure; the best wall time counts).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vesk=${VESK:-${TESSARINE_BUILD:?set TESSARINE_BUILD or VESK}/tools/vesk}
mib=${BENCH_MIB:-256}
block=2048
strong=8
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/delta-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/bench_timing.bash"

echo "generating $mib MiB x 11 versions in $work"
python3 "$here/delta_gen.py" "$work" "$mib" 10 7

same() { cmp -s "$1" "$2" || { echo "MISMATCH: $1 differs from $2" >&2; exit 1; }; }

# Warm the page cache so both sides read from memory.
cat v* >/dev/null

run sig_ours '' "$vesk" delta signature -b $block -S $strong v0 sig.ours
run sig_rdiff '' rdiff -f signature -b $block -S $strong -H md4 -R rollsum v0 sig.rdiff
same sig.ours sig.rdiff

run delta_ours '' "$vesk" delta delta sig.rdiff v1 delta.ours
run delta_rdiff '' rdiff -f delta sig.rdiff v1 delta.rdiff
rdiff -f patch v0 delta.ours check1 && same check1 v1 && rm -f check1

# Outputs are removed before each run: replacing a large file costs its removal.
run patch_ours '' bash -c 'rm -f out.ours && exec "$0" delta patch v0 delta.rdiff out.ours' "$vesk"
run patch_rdiff '' bash -c 'rm -f out.rdiff && exec rdiff -f patch v0 delta.rdiff out.rdiff' 
same out.ours v1
same out.rdiff v1
rm -f out.ours out.rdiff

# The chain: d_i turns v(i-1) into v(i), made by rdiff (not timed).
for i in $(seq 1 10); do
  rdiff -f signature -b $block -S $strong -H md4 -R rollsum "v$((i - 1))" s.tmp
  rdiff -f delta s.tmp "v$i" "d$i"
done
rm -f s.tmp
chain=$(for i in $(seq 1 10); do printf 'd%d ' "$i"; done)
run chain_ours '' bash -c 'rm -f chain.ours && exec "$0" delta patch v0 "$@" chain.ours' "$vesk" $chain
same chain.ours v10
rm -f chain.ours
cat >chain_rdiff.sh <<'SH'
set -e
rm -f chain.rdiff
cur=v0
for i in $(seq 1 10); do rdiff -f patch "$cur" "d$i" "seq$i"; [ "$cur" = v0 ] || rm -f "$cur"; cur="seq$i"; done
mv "$cur" chain.rdiff
SH
run chain_rdiff '' bash chain_rdiff.sh
same chain.rdiff v10
rm -f chain.rdiff
run chain_cp '' bash -c 'rm -f chain.cp && cp v10 chain.cp' 
rm -f chain.cp

echo
report "signature ($mib MiB, -b $block -S $strong)" sig_ours sig_rdiff 0.70
report "delta (scattered edits)" delta_ours delta_rdiff 0.70
report "patch" patch_ours patch_rdiff 1.00
report "chain of 10 via merge vs rdiff 1-by-1" chain_ours chain_rdiff 0.25
report "chain of 10 via merge vs cp" chain_ours chain_cp 2.00
echo "sizes: delta ours $(stat -c %s delta.ours) B, rdiff $(stat -c %s delta.rdiff) B"
