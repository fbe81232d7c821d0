#!/usr/bin/env bash
# The extended model on large inputs made from what a Debian machine carries, against PPMd o16
# 1 GB: size, CPU seconds (user) and peak resident KB of each direction, one thread, two runs at
# a time at most. The figures of bench/extended-model.md come from this.
#
#   bench/extended-model.sh [TAVIK] [SWITCHES...]   (default: build/tavik -O16 -M:1000)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tavik=${1:-$root/build/tavik}
shift || true
switches=("$@")
[ ${#switches[@]} -eq 0 ] && switches=(-O16 -M:1000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

zcat /usr/share/man/man*/*.gz 2>/dev/null | head -c 33500000 > "$work/man"
tar cf - /usr/include 2>/dev/null | head -c 50300000 > "$work/include.tar"
tar cf - /usr/lib/python3*/*.py 2>/dev/null | head -c 12100000 > "$work/python.tar"

measure() {  # name command... : prints "name user-seconds peak-KB"
  local name=$1
  shift
  /usr/bin/time -f "$name %U %M" -o "$work/time" "$@" && cat "$work/time"
}

for input in man include.tar python.tar; do
  in=$work/$input
  measure "$input tavik-e" "$tavik" e -SI "${switches[@]}" "$in" "$in.tk"
  measure "$input tavik-d" "$tavik" d -SI "$in.tk" "$in.out"
  cmp -s "$in" "$in.out" || echo "$input: restored bytes differ"
  echo "$input tavik-size $(stat -c %s "$in.tk")"
  if command -v 7z >/dev/null; then
    measure "$input ppmd-e" bash -c '7z a -bd -m0=PPMd:o=16:mem=1g -mmt=1 "$1" "$2" >/dev/null' _ \
      "$in.7z" "$in"
    measure "$input ppmd-d" bash -c '7z e -bd -so "$1" >/dev/null' _ "$in.7z"
    echo "$input ppmd-size $(stat -c %s "$in.7z")"
  fi
  rm -f "$in".*
done
