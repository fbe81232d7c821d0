#!/usr/bin/env bash
# CPU time of two tavik builds and 7-Zip's PPMd on one file, side by side: every round runs the
# three compressions, then the three decompressions, so that what else the machine does falls
# on all three alike; each time is the least of RUNS rounds (user + system seconds).
#
#   bench/ratio.sh [-r RUNS] [-s "SWITCHES"] [-p PPMD_SETTINGS] OLD_TAVIK NEW_TAVIK FILE
#
# PPMD_SETTINGS default to "o=6:mem=16m" (use "o=8:mem=32m" beside -O7 -M:50). Prints the
# times and the ratios tavik / PPMd, and fails when a build does not restore the file or when
# the two builds' compressed files differ.
set -euo pipefail
TIMEFORMAT="%3U %3S"
runs=5
switches=""
ppmd="o=6:mem=16m"
while getopts "r:s:p:" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    s) switches=$OPTARG ;;
    p) ppmd=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 3 ] || { sed -n 6p "$0" >&2; exit 2; }
old=$1 new=$2 file=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # seconds CMD...: CPU seconds of CMD (its output to /dev/null)
  local t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

declare -A best
for ((i = 0; i < runs; ++i)); do
  rm -rf "$work"/*
  # shellcheck disable=SC2086
  best[pc]=$(least "${best[pc]:-}" "$(seconds 7zz a -bd -m0=PPMd:$ppmd -mmt1 "$work/a.7z" "$file")")
  # shellcheck disable=SC2086
  best[oc]=$(least "${best[oc]:-}" "$(seconds "$old" e $switches "$file" "$work/old.tk")")
  # shellcheck disable=SC2086
  best[nc]=$(least "${best[nc]:-}" "$(seconds "$new" e $switches "$file" "$work/new.tk")")
  best[pd]=$(least "${best[pd]:-}" "$(seconds 7zz x -bd -y -o"$work/x" "$work/a.7z")")
  best[od]=$(least "${best[od]:-}" "$(seconds "$old" d "$work/old.tk" "$work/old.out")")
  best[nd]=$(least "${best[nd]:-}" "$(seconds "$new" d "$work/new.tk" "$work/new.out")")
  cmp -s "$file" "$work/old.out" || { echo "$old does not restore $file" >&2; exit 1; }
  cmp -s "$file" "$work/new.out" || { echo "$new does not restore $file" >&2; exit 1; }
  cmp -s "$work/old.tk" "$work/new.tk" || { echo "the two builds' compressed files differ" >&2; exit 1; }
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "$(basename "$file") [${switches:-defaults}] vs PPMd $ppmd, least of $runs:" \
  "PPMd c/d ${best[pc]}/${best[pd]}; old ${best[oc]}/${best[od]} (ratio $(ratio "${best[oc]}" "${best[pc]}")/$(ratio "${best[od]}" "${best[pd]}"));" \
  "new ${best[nc]}/${best[nd]} (ratio $(ratio "${best[nc]}" "${best[pc]}")/$(ratio "${best[nd]}" "${best[pd]}"))"
