#!/usr/bin/env bash
# Benchmarks of the block container, with the program of the build in build/.
#
#   bench/blocks.sh sizes FILE [MB...]    compressed size as one stream and in blocks of each
#                                         size (default 1 2 4 8 16 32 64), with the default
#                                         switches; blocks are coded on every processor, which
#                                         changes no byte
#   bench/blocks.sh threads FILE [RUNS [N...]]
#                                         wall-clock time, CPU time and peak memory of -Tn for
#                                         each N (default 1 2), compression and decompression,
#                                         the fastest and the median of RUNS (default 3)
#   bench/blocks.sh big [GB]              a sparse input of GB (default 5) with a text at three
#                                         places, through files and through pipes: time, peak
#                                         memory and a comparison of the restored bytes
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tavik=${TAVIK:-$root/build/tavik}
corpus=${CORPUS:-/work/shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
timed() {  # timed LABEL COMMAND...: prints LABEL, wall, user and system seconds, peak memory
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s wall, %U s user, %S s system, %M KB peak" "$@"
}

case ${1:?sizes, threads or big} in
  sizes)
    file=${2:?file}
    shift 2
    "$tavik" e -si "$file" "$work/one.tk"
    single=$(stat -c %s "$work/one.tk")
    echo "one stream: $single"
    sizes=("$@")
    [ $# -gt 0 ] || sizes=(1 2 4 8 16 32 64)
    for m in "${sizes[@]}"; do
      "$tavik" e -si -T0 "-B$m" "$file" "$work/b.tk"
      size=$(stat -c %s "$work/b.tk")
      awk -v m="$m" -v s="$size" -v o="$single" 'BEGIN { printf "%d MB blocks: %d (%+.1f %%)\n", m, s, (s / o - 1) * 100 }'
    done
    ;;
  threads)
    file=${2:?file}
    runs=${3:-3}
    counts=("${@:4}")
    [ $# -gt 3 ] || counts=(1 2)
    # The thread counts take turns, so that a busy spell of the machine falls on all of them.
    for r in $(seq "$runs"); do
      for t in "${counts[@]}"; do
        timed "e -T$t" "$tavik" e -si "-T$t" "$file" "$work/t$t.tk" 2>>"$work/e$t"
        timed "d -T$t" "$tavik" d -si "-T$t" "$work/t$t.tk" "$work/back" 2>>"$work/d$t"
        cmp "$file" "$work/back"
      done
    done
    for t in "${counts[@]}"; do
      for direction in e d; do
        sort -t: -k2 -n "$work/$direction$t" |
          awk '{ line[NR] = $0 } END { print "fastest " line[1]; print "median  " line[int((NR + 1) / 2)] }'
      done
    done
    for t in "${counts[@]}"; do
      cmp "$work/t${counts[0]}.tk" "$work/t$t.tk"
    done
    echo "the same bytes with -T$(IFS=,; echo "${counts[*]}")"
    ;;
  big)
    gb=${2:-5}
    big=$work/big
    truncate -s "${gb}G" "$big"
    size=$(stat -c %s "$big")
    for at in 0 $((size / 2 - 500000)) $((size - 2000000)); do
      dd if="$corpus/calgary/book1" of="$big" bs=1M seek="$at" oflag=seek_bytes conv=notrunc status=none
    done
    timed "files e" "$tavik" e -si "$big" "$work/big.tk"
    echo "compressed: $(stat -c %s "$work/big.tk") bytes"
    timed "files d" "$tavik" d -si "$work/big.tk" "$work/big.out"
    cmp "$big" "$work/big.out" && echo "files: the same bytes"
    rm -f "$work/big.out"
    cat "$big" | timed "pipes e" "$tavik" e -si - - | timed "pipes d" "$tavik" d -si - - | cmp - "$big" &&
      echo "pipes: the same bytes"
    timed "files d -T2" "$tavik" d -si -T2 "$work/big.tk" - | cmp - "$big" && echo "-T2: the same bytes"
    ;;
esac
