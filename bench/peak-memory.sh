#!/usr/bin/env bash
# Peak resident memory of the program against its memory switch: for every memory size
# (-M:10 ... -M:50) and every order (-O4 ... -O9, 8 and 9 the pseudo orders), compresses an
# input that fills every pool of the model, restores it, and prints one row per (size, order):
# the nominal size (the switch: millions of bytes), what the model allocates, the peak of the
# compression and of the decompression (/usr/bin/time %M), the larger peak less the nominal
# size, and whether every stored level of the model was pruned and every level carved all the
# symbol entries its capacity allows (tavik_pool_fill, the same compression in one process).
# Then the worst excess per size. MB are millions of bytes throughout.
#
#   bench/peak-memory.sh [CORPUS_DIR]
#
# Without CORPUS_DIR the input is generated (6.3 MB, the same bytes on every run): random
# bytes, which fill the context records and index tables of every level, then random bytes
# over alphabets of 40, 20, 12, 8, 6 and 4 values, each of which gives the contexts of some
# level (3 to 7, and the pseudo orders' level 7) more followers than its symbol entries hold.
# With CORPUS_DIR the input is its files concatenated in name order; whether that fills the
# pools shows in the last two columns. One run at a time, one thread (a single stream).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
tavik=${TAVIK:-$build/tavik}
fill=$build/tavik_pool_fill
[ -x /usr/bin/time ] || { echo "peak-memory.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
[ -x "$tavik" ] || { echo "peak-memory.sh: no program at $tavik (build it first)" >&2; exit 1; }
[ -x "$fill" ] || cmake --build "$build" --target tavik_pool_fill >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/input

# SIZE bytes of an AES-128-CTR key stream under a fixed key, the counter starting at SEED.
stream() {  # stream SIZE SEED
  head -c "$1" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K 746176696b2d6d656d6f72792d6b6579 -iv "$(printf '%032x' "$2")"
}
# SIZE bytes over the values 1 ... K (uniform but for 256 mod K): no text, no runs to speak of.
alphabet() {  # alphabet K SIZE SEED
  local set='' i=0
  while [ $i -lt 256 ]; do
    set=$set$(printf '\\001-\\%03o' "$1")
    i=$((i + $1))
  done
  stream "$2" "$3" | LC_ALL=C tr '\000-\377' "$set"
}

if [ $# -gt 0 ]; then
  find "$1" -type f -print0 | LC_ALL=C sort -z | xargs -0 cat >"$input"
  source_name="the files of $1"
else
  {
    stream 1100000 1
    alphabet 40 400000 2
    alphabet 20 1000000 3
    alphabet 12 1200000 4
    alphabet 8 800000 5
    alphabet 6 1000000 6
    alphabet 4 800000 7
  } >"$input"
  source_name="generated"
fi
echo "input: $source_name, $(stat -c %s "$input") bytes"

peak() {  # peak COMMAND...: runs it, prints its peak resident memory in MB
  /usr/bin/time -f %M -o "$work/kb" "$@"
  awk '{ printf "%.2f", $1 * 1024 / 1e6 }' "$work/kb"
}

echo "| -M | order | nominal MB | model MB | peak MB encode | peak MB decode | peak - nominal MB | every level pruned | every pool carved |"
echo "|---|---|---:|---:|---:|---:|---:|---|---|"
for m in 10 15 20 25 30 35 40 45 50; do
  for o in 4 5 6 7 8 9; do
    "$fill" "$input" "$o" "$m" >"$work/fill"
    allocated=$(awk '$1 == "allocated" { printf "%.2f", $2 / 1e6 }' "$work/fill")
    pruned=$(awk '$1 == "every-level-pruned" { print $2 }' "$work/fill")
    carved=$(awk '$1 == "every-pool-carved" { print $2 }' "$work/fill")
    encode=$(peak "$tavik" e -SI "-O$o" "-M:$m" "$input" "$work/packed")
    decode=$(peak "$tavik" d -SI "$work/packed" "$work/restored")
    cmp -s "$input" "$work/restored" || { echo "peak-memory.sh: -M:$m -O$o did not restore the input" >&2; exit 1; }
    rm -f "$work/packed" "$work/restored"
    awk -v m="$m" -v o="$o" -v a="$allocated" -v e="$encode" -v d="$decode" -v p="$pruned" -v c="$carved" \
      'BEGIN { worst = e > d ? e : d; printf "| -M:%d | -O%d | %d | %.2f | %.2f | %.2f | %+.2f | %s | %s |\n", m, o, m, a, e, d, worst - m, p, c }'
  done
done | tee "$work/table"
echo
echo "worst peak - nominal per size (MB):"
awk -F'|' 'NF > 8 { size = $2; order = $3; gsub(/ /, "", size); gsub(/ /, "", order); excess = $8 + 0
                    if (!(size in worst) || excess > worst[size]) { worst[size] = excess; at[size] = order }
                    if (!(size in seen)) { seen[size] = 1; names[++n] = size } }
           END { for (i = 1; i <= n; i++) printf "%s %+.2f (%s)\n", names[i], worst[names[i]], at[names[i]] }' "$work/table"
