#!/usr/bin/env bash
# Encrypted stored files against the peers, measured in the same run:
#  1. deciphering and enciphering one file (default 256 MiB) with
#     `vesk delta decrypt|encrypt` against `openssl enc` (target: ratio <= 1.0);
#  2. rebuilding a version from an encrypted basis and a chain of 10
#     encrypted patches with `vesk delta patch --key-file` against openssl
#     deciphering the 11 files plus rdiff applying the chain one patch at a
#     time (target: ratio <= 0.25).
# Needs $TESSARINE_BUILD (a Release build folder). CRYPTO_BENCH_MIB and
# PATCH_BENCH_MIB change the file sizes; RUNS the repetitions (best counts).
set -euo pipefail

build=${TESSARINE_BUILD:?set TESSARINE_BUILD to the Release build folder}
vesk=$build/tools/vesk
[[ -x $vesk ]] || { echo "crypto_bench: $vesk is missing" >&2; exit 1; }
mib=${CRYPTO_BENCH_MIB:-256}
patch_mib=${PATCH_BENCH_MIB:-128}
runs=${RUNS:-3}

work=$(mktemp -d /tmp/tess-crypto-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export TESSARINE_ROOT=$work/root
mkdir -p "$TESSARINE_ROOT"

head -c 64 /dev/urandom >"$work/key"
key_hex=$(head -c 32 "$work/key" | od -An -tx1 -v | tr -d ' \n')
iv_hex=$(printf '73094615' | od -An -tx1 -v | tr -d ' \n')0000000000000000
openssl_enc() { openssl enc "$1" -aes-256-cbc -K "$key_hex" -iv "$iv_hex" -in "$2" -out "$3"; }

# Milliseconds of the fastest of $runs runs of the command.
best_ms() {
  local best=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  echo "$best"
}

report() {  # name ours_ms peer_ms target
  awk -v n="$1" -v o="$2" -v p="$3" -v t="$4" 'BEGIN {
    r = (p > 0) ? o / p : 0
    printf "%-34s ours %7d ms  peer %7d ms  ratio %.3f  (target <= %.2f: %s)\n", n, o, p, r, t, (r <= t) ? "met" : "MISSED"
  }'
}

# 1. One large file.
openssl rand -out "$work/plain" $((mib * 1048576))
openssl_enc -e "$work/plain" "$work/stored"
ours=$(best_ms "$vesk" delta decrypt --key-file "$work/key" "$work/stored" "$work/ours.plain")
peer=$(best_ms openssl_enc -d "$work/stored" "$work/peer.plain")
cmp -s "$work/ours.plain" "$work/plain" || { echo "crypto_bench: decrypt produced wrong bytes" >&2; exit 1; }
report "decrypt ${mib} MiB" "$ours" "$peer" 1.0
ours=$(best_ms "$vesk" delta encrypt --key-file "$work/key" "$work/plain" "$work/ours.stored")
peer=$(best_ms openssl_enc -e "$work/plain" "$work/peer.stored")
cmp -s "$work/ours.stored" "$work/stored" || { echo "crypto_bench: encrypt produced wrong bytes" >&2; exit 1; }
report "encrypt ${mib} MiB" "$ours" "$peer" 1.0
rm -f "$work"/plain "$work"/stored "$work"/*.plain "$work"/*.stored

# 2. A basis and ten patches, each version changing a few regions.
openssl rand -out "$work/v0" $((patch_mib * 1048576))
for k in $(seq 0 9); do
  cp "$work/v$k" "$work/v$((k + 1))"
  for r in 0 1 2; do
    openssl rand 65536 | dd of="$work/v$((k + 1))" bs=65536 seek=$(((k * 37 + r * 511) % (patch_mib * 16))) conv=notrunc status=none
  done
  openssl rand 4096 >>"$work/v$((k + 1))"
  rdiff signature "$work/v$k" "$work/sig$k"
  rdiff delta "$work/sig$k" "$work/v$((k + 1))" "$work/p$k"
  rm -f "$work/sig$k"
done
openssl_enc -e "$work/v0" "$work/basis.enc"
chain=()
for k in $(seq 0 9); do
  openssl_enc -e "$work/p$k" "$work/p$k.enc"
  chain+=("$work/p$k.enc")
  rm -f "$work/p$k"
  rm -f "$work/v$k"
done

peer_chain() {
  rm -f "$work"/peer.*
  openssl_enc -d "$work/basis.enc" "$work/peer.0"
  for k in $(seq 0 9); do openssl_enc -d "$work/p$k.enc" "$work/peer.p$k"; done
  for k in $(seq 0 9); do
    rdiff patch "$work/peer.$k" "$work/peer.p$k" "$work/peer.$((k + 1))"
    rm -f "$work/peer.$k"
  done
  rm -f "$work"/peer.p*
}
ours=$(best_ms "$vesk" delta patch --key-file "$work/key" "$work/basis.enc" "${chain[@]}" "$work/ours.v10")
peer=$(best_ms peer_chain)
cmp -s "$work/ours.v10" "$work/v10" || { echo "crypto_bench: patch produced wrong bytes" >&2; exit 1; }
cmp -s "$work/peer.10" "$work/v10" || { echo "crypto_bench: the peer chain produced wrong bytes" >&2; exit 1; }
report "patch ${patch_mib} MiB + 10 patches" "$ours" "$peer" 0.25
