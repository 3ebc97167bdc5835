#!/usr/bin/env bash
# The delta library on hostile chains, against rdiff applying the same
# patches one at a time:
# - 4 patches of 90 commands whose copies each span the whole previous
#   output (65 MB of final content): the merge stops at its 64 MiB piece
#   bound and the chain is applied one patch at a time;
# - 80,000 one-byte copies in descending order, applied with a reverse patch;
# - 2,000 patches under 'ulimit -n 1024'.
# Prints wall time and peak memory of every run; results are compared byte
# for byte. Environment as delta_bench.sh (TESSARINE_BUILD or VESK, BENCH_DIR,
# REPEAT).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vesk=${VESK:-${TESSARINE_BUILD:?set TESSARINE_BUILD or VESK}/tools/vesk}
work=$(mktemp -d "${BENCH_DIR:-/var/tmp}/merge-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$here/bench_timing.bash"

same() { cmp -s "$1" "$2" || { echo "MISMATCH: $1 differs from $2" >&2; exit 1; }; }
# rdiff_chain BASIS OUT PATCH...: rdiff applies the patches one at a time.
rdiff_chain() {
  local current=$1 out=$2 i=0
  shift 2
  for p in "$@"; do
    rdiff patch "$current" "$p" "step$i"
    [[ $current == step* ]] && rm -f "$current"
    current=step$i
    i=$((i + 1))
  done
  mv "$current" "$out"
}
export -f rdiff_chain

mkdir product reverse long
python3 "$here/chain_gen.py" product product
python3 "$here/chain_gen.py" reverse reverse
python3 "$here/chain_gen.py" long long

cd product
run product_ours 'rm -f out' "$vesk" delta patch basis c0 c1 c2 c3 out
run product_rdiff 'rm -f out.rdiff' bash -c 'rdiff_chain basis out.rdiff c0 c1 c2 c3'
same out out.rdiff
report "4 x 90 chain, 65 MB (patch)" product_ours product_rdiff -
if "$vesk" delta merge c0 c1 c2 c3 merged 2>/dev/null; then
  echo "merge of the 4 x 90 chain passed its bound" >&2
  exit 1
fi
cd ..

cd reverse
run reverse_ours 'rm -f out back.rev' "$vesk" delta patch basis rev out --reverse back.rev
run reverse_rdiff 'rm -f out.rdiff' rdiff patch basis rev out.rdiff
same out out.rdiff
"$vesk" delta patch out back.rev back
same back basis
report "80,000 descending copies + reverse" reverse_ours reverse_rdiff -
cd ..

cd long
chain=$(for i in $(seq 0 1999); do printf 'l%d ' "$i"; done)
run long_ours 'rm -f out' bash -c "ulimit -n 1024 && exec '$vesk' delta patch basis $chain out"
run long_rdiff 'rm -f out.rdiff' bash -c "rdiff_chain basis out.rdiff $chain"
same out out.rdiff
report "2,000 patches, ulimit -n 1024" long_ours long_rdiff -
