#!/usr/bin/env bash
# One fuzz target as a gate test: the same verdict for the same commit on any machine.
#   run-gate.sh BINARY CORPUS ARTIFACT_PREFIX SEED RUNS
# First replays every committed input, then fuzzes from them with a fixed seed for a fixed
# number of runs. What the fuzzing finds goes to a scratch folder that is thrown away, so no
# run changes the inputs of the next one; exploratory fuzzing is scripts/fuzz.sh.
set -euo pipefail
bin=$1 corpus=$2 artifacts=$3 seed=$4 runs=$5
[ -d "$corpus" ] && [ -n "$(ls -A "$corpus")" ] || { echo "no committed corpus in $corpus"; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The same run every time: a fixed hash order in Qt's containers and, where the kernel allows
# it, no address randomisation (addresses reach hashing and ordering inside the targets).
export QT_HASH_SEED=0
norand=()
setarch "$(uname -m)" -R true 2>/dev/null && norand=(setarch "$(uname -m)" -R)
common=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$artifacts" -print_final_stats=1)
echo "== replay of $corpus"
"${norand[@]}" "$bin" "${common[@]}" -runs=0 "$corpus"
echo "== $runs runs from seed $seed"
"${norand[@]}" "$bin" "${common[@]}" -seed="$seed" -runs="$runs" "$scratch" "$corpus"
