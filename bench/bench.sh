#!/usr/bin/env bash
# Compresses and decompresses files with tavik and with its peers on this machine, in one run,
# and prints size, bits per byte, times, the time ratio to 7-Zip's PPMd, peak memory and a
# checksum of tavik's compressed file (a speed-up that changes the output shows at once).
#
#   bench/bench.sh [-b TAVIK] [-r RUNS] [-s "SWITCHES"]... FILE...
#
# -s may be given several times (default: the default switches); -r keeps the fastest of RUNS
# runs (times are taken around each run with nanosecond resolution). Needs /usr/bin/time, and 7zz, xz, bzip2, zstd where available (apt-get install 7zip).
set -euo pipefail

tavik="$(dirname "$0")/../build/tavik"
runs=1
switch_sets=()
while getopts "b:r:s:" opt; do
  case $opt in
    b) tavik=$OPTARG ;;
    r) runs=$OPTARG ;;
    s) switch_sets+=("$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ ${#switch_sets[@]} -gt 0 ] || switch_sets=("")
[ $# -gt 0 ] || { echo "usage: $0 [-b tavik] [-r runs] [-s switches]... file..." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command $runs times; sets $best_time (seconds, wall clock to the nanosecond) of the
# fastest run and $best_mem (KB) to the largest peak resident size of all runs.
measure() {
  best_time=""
  best_mem=0
  for ((i = 0; i < runs; i++)); do
    local start end t m
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    read -r m <"$work/time"
    [ "$m" -gt "$best_mem" ] && best_mem=$m
    if [ -z "$best_time" ] || awk "BEGIN{exit !($t < $best_time)}"; then
      best_time=$t
    fi
  done
}

row() {  # name size ctime dtime cmem dmem sum
  local name=$1 size=$2 ct=$3 dt=$4 cm=$5 dm=$6 sum=$7
  awk -v n="$name" -v s="$size" -v o="$orig" -v ct="$ct" -v dt="$dt" -v pc="$ppmd_ct" -v pd="$ppmd_dt" \
      -v cm="$cm" -v dm="$dm" -v sum="$sum" 'BEGIN {
    bpb = o > 0 ? s * 8 / o : 0
    rc = pc > 0 ? sprintf("%.2f", ct / pc) : "-"
    rd = pd > 0 ? sprintf("%.2f", dt / pd) : "-"
    mem = (cm > dm ? cm : dm) / 1024
    printf "  %-24s %10d %7.3f %8.3f %8.3f %6s %6s %8.1f  %s\n", n, s, bpb, ct, dt, rc, rd, mem, sum
  }'
}

for file in "$@"; do
  orig=$(stat -c %s "$file")
  echo "$file ($orig bytes)"
  printf "  %-24s %10s %7s %8s %8s %6s %6s %8s  %s\n" tool size bpb "c sec" "d sec" "c/ppmd" "d/ppmd" "peak MB" checksum
  ppmd_ct=0
  ppmd_dt=0
  if command -v 7zz >/dev/null; then
    rm -f "$work/a.7z"
    measure 7zz a -bd -m0=PPMd:o=6:mem=16m -mmt1 "$work/a.7z" "$file"
    ppmd_ct=$best_time; cm=$best_mem
    measure 7zz x -bd -y -o"$work/x" "$work/a.7z"
    ppmd_dt=$best_time
    row "7zz PPMd o6 16m" "$(stat -c %s "$work/a.7z")" "$ppmd_ct" "$ppmd_dt" "$cm" "$best_mem" "-"
    rm -rf "$work/x" "$work/a.7z"
    measure 7zz a -bd -m0=PPMd:o=8:mem=32m -mmt1 "$work/a.7z" "$file"
    ct=$best_time; cm=$best_mem
    measure 7zz x -bd -y -o"$work/x" "$work/a.7z"
    row "7zz PPMd o8 32m" "$(stat -c %s "$work/a.7z")" "$ct" "$best_time" "$cm" "$best_mem" "-"
    rm -rf "$work/x" "$work/a.7z"
  fi
  for set in "${switch_sets[@]}"; do
    # shellcheck disable=SC2086
    measure "$tavik" e $set -si "$file" "$work/t.tk"
    ct=$best_time; cm=$best_mem
    measure "$tavik" d -si "$work/t.tk" "$work/t.out"
    status=$(cmp -s "$file" "$work/t.out" && echo "" || echo " MISMATCH")
    row "tavik ${set:-default}" "$(stat -c %s "$work/t.tk")" "$ct" "$best_time" "$cm" "$best_mem" \
        "$(md5sum <"$work/t.tk" | cut -c1-12)$status"
  done
  for peer in "xz -9" "bzip2 -9" "zstd -19"; do
    tool=${peer%% *}
    command -v "$tool" >/dev/null || continue
    # shellcheck disable=SC2086
    measure sh -c "$peer -c < '$file' > '$work/p'"
    ct=$best_time; cm=$best_mem
    measure sh -c "$tool -d -c < '$work/p' > '$work/p.out'"
    row "$peer" "$(stat -c %s "$work/p")" "$ct" "$best_time" "$cm" "$best_mem" "-"
  done
done
