#!/usr/bin/env bash
# Peak resident memory of the program against its memory switch: for every memory size
# (-M:10 ... -M:50) and every order (-O4 ... -O9, 8 and 9 the pseudo orders), compresses inputs
# that fill every pool of the model, restores them, and prints one row per (size, order,
# input): the nominal size (the switch: millions of bytes), what the model allocates, the peak
# of the compression and of the decompression (/usr/bin/time %M), the larger peak less the
# nominal size, whether the run was in text mode, and whether every stored level of the model
# was pruned and every level carved all the symbol entries its capacity allows
# (tavik_pool_fill, the same compression in one process). Then the worst excess per size. MB
# are millions of bytes throughout.
#
#   bench/peak-memory.sh [CORPUS_DIR]
#
# Without CORPUS_DIR the inputs are generated, the same bytes on every run. "binary" (7.3 MB):
# random bytes, which fill the context records and index tables of every level, then random
# bytes over alphabets of 40, 20, 12, 8, 6, 4 and 16 values, each of which gives the contexts
# of some level (3 to 7, and the pseudo orders' level 7) more followers than its symbol
# entries hold. "text" (7.5 MB): 200 KB of English words first, so that the analysis (which
# reads the first 32 KB) chooses the text mode with its buffers and larger level-1 and level-2
# pools, then the same bytes. With CORPUS_DIR the inputs are its files concatenated in name
# order ("corpus"; whether that fills the pools shows in the last two columns), and the same
# followed by the bytes that fill the pools ("corpus+filling"). One run at a time, one thread
# (a single stream).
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

# SIZE bytes of an AES-128-CTR key stream under a fixed key, the counter starting at SEED.
stream() {  # stream SIZE SEED
  head -c "$1" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K 746176696b2d6d656d6f72792d6b6579 -iv "$(printf '%032x' "$2")"
}
# SIZE bytes over the values 1 ... K (uniform but for 256 mod K), none of them a letter.
alphabet() {  # alphabet K SIZE SEED
  local set='' i=0
  while [ $i -lt 256 ]; do
    set=$set$(printf '\\001-\\%03o' "$1")
    i=$((i + $1))
  done
  stream "$2" "$3" | LC_ALL=C tr '\000-\377' "$set"
}

# SIZE bytes of English words in sentences, in lines of at most 64 characters.
prose() {  # prose SIZE SEED
  stream "$1" "$2" | od -An -v -tu1 | awk -v size="$1" '
    BEGIN {
      n = split("the of and to in that it was he for on with as his at by had not be but from this which " \
                "she or her all they were one you an are have there so been their we would what when if " \
                "no more said out into him up time could about then them some only other like over man " \
                "very little before made any upon after these old now such our first did than well how " \
                "long where two own great must day down through may way good might never life much world " \
                "back years men house still came being last eyes another same while", words, " ")
      capital = 1
    }
    {
      for (i = 1; i <= NF && out < size; i++) {
        word = words[$i % n + 1]
        if (capital) word = toupper(substr(word, 1, 1)) substr(word, 2)
        capital = $i % 13 == 0
        if (capital) word = word "."
        else if ($i % 11 == 0) word = word ","
        if (line + length(word) + 1 > 64) { printf "\n"; out++; line = 0 }
        else if (line > 0) { printf " "; out++; line++ }
        printf "%s", word
        out += length(word)
        line += length(word)
      }
    }
    END { printf "\n" }'
}
# The part of both generated inputs that fills the pools.
filling() {
  stream 1100000 1
  alphabet 40 400000 2
  alphabet 20 1000000 3
  alphabet 12 1200000 4
  alphabet 8 800000 5
  alphabet 6 1000000 6
  alphabet 4 800000 7
  alphabet 16 1000000 9
}

if [ $# -gt 0 ]; then
  inputs=(corpus corpus+filling)
  find "$1" -type f -print0 | LC_ALL=C sort -z | xargs -0 cat >"$work/corpus"
  { cat "$work/corpus"; filling; } >"$work/corpus+filling"
else
  inputs=(binary text)
  filling >"$work/binary"
  { prose 200000 8; cat "$work/binary"; } >"$work/text"
fi
for name in "${inputs[@]}"; do echo "input $name: $(stat -c %s "$work/$name") bytes"; done

field() {  # field KEY: the value of KEY in tavik_pool_fill's report
  awk -v key="$1" '$1 == key { print $2 }' "$work/fill"
}
peak() {  # peak COMMAND...: runs it, prints its peak resident memory in MB
  /usr/bin/time -f %M -o "$work/kb" "$@"
  awk '{ printf "%.2f", $1 * 1024 / 1e6 }' "$work/kb"
}

echo "| -M | order | input | nominal MB | model MB | peak MB encode | peak MB decode | peak - nominal MB | text mode | every level pruned | every pool carved |"
echo "|---|---|---|---:|---:|---:|---:|---:|---|---|---|"
for m in 10 15 20 25 30 35 40 45 50; do
  for o in 4 5 6 7 8 9; do
    for name in "${inputs[@]}"; do
      input=$work/$name
      "$fill" "$input" "$o" "$m" >"$work/fill"
      allocated=$(field allocated)
      encode=$(peak "$tavik" e -SI "-O$o" "-M:$m" "$input" "$work/packed")
      decode=$(peak "$tavik" d -SI "$work/packed" "$work/restored")
      cmp -s "$input" "$work/restored" || { echo "peak-memory.sh: -M:$m -O$o did not restore $name" >&2; exit 1; }
      rm -f "$work/packed" "$work/restored"
      awk -v m="$m" -v o="$o" -v name="$name" -v a="$allocated" -v e="$encode" -v d="$decode" \
        -v t="$(field text-mode)" -v p="$(field every-level-pruned)" -v c="$(field every-pool-carved)" \
        'BEGIN { worst = e > d ? e : d
                 printf "| -M:%d | -O%d | %s | %d | %.2f | %.2f | %.2f | %+.2f | %s | %s | %s |\n", m, o, name, m, a / 1e6, e, d, worst - m, t, p, c }'
    done
  done
done | tee "$work/table"
echo
echo "worst peak - nominal per size (MB):"
awk -F'|' 'NF > 10 { size = $2; order = $3 $4; gsub(/ /, "", size); gsub(/^ +| +$/, "", order); gsub(/ +/, " ", order); excess = $9 + 0
                    if (!(size in worst) || excess > worst[size]) { worst[size] = excess; at[size] = order }
                    if (!(size in seen)) { seen[size] = 1; names[++n] = size } }
           END { for (i = 1; i <= n; i++) printf "%s %+.2f (%s)\n", names[i], worst[names[i]], at[names[i]] }' "$work/table"
