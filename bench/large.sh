#!/usr/bin/env bash
# Compresses and decompresses large inputs (bench/large-inputs.sh) with tavik's settings and
# with the peers at their strongest settings, one thread each, and records size, CPU time, wall
# time and peak resident memory of both directions; then writes the Markdown tables and the
# picture (bench/large-report.py).
#
#   bench/large.sh [-b TAVIK] [-t SECONDS] [-o DIR] [-k REGEX] [-a "LABEL|COMPRESS|DECOMPRESS"]...
#                  [-n] FILE...
#
# -b the tavik program (default build/tavik), -t the time bound of one run (default 900 s; a
# run beyond it is recorded as "timeout"), -o where results.tsv, large.md and large.png go
# (default bench/), -k measures only the tools whose label matches REGEX (grep -E), -a adds a
# tool in the form of the list below (for example another build's switches), -n records
# without writing the report. Several instances may share one -o on different inputs (each
# appends its rows to results.tsv); a later row of the same input and tool replaces an earlier.
#
# Needs /usr/bin/time (package time), timeout (coreutils), and the peers' packages: 7zip (7zz),
# xz-utils, zstd, bzip3, zpaq; for the picture python3-matplotlib. A peer that is not installed
# is left out.
set -euo pipefail

# ---- The tools: "label|compress|decompress", run by sh with $IN, $OUT and $TAVIK set ----------
# One thread each. Add a line to measure another setting or program (the label is the row's
# name in the tables and the picture's point).
tools=(
  'tavik|"$TAVIK" e -SI "$IN" "$OUT"|"$TAVIK" d -SI "$IN" "$OUT"'
  'tavik -O7 -M:50|"$TAVIK" e -SI -O7 -M:50 "$IN" "$OUT"|"$TAVIK" d -SI "$IN" "$OUT"'
  'tavik -O9 -M:50|"$TAVIK" e -SI -O9 -M:50 "$IN" "$OUT"|"$TAVIK" d -SI "$IN" "$OUT"'
  # The Unix front door, where it is built ($TVK, default tvk in PATH):
  # 'tvk -9|"$TVK" -9 -T1 -c "$IN" > "$OUT"|"$TVK" -d -c "$IN" > "$OUT"'
  'PPMd o6 16 MB|7zz a -bd -bso0 -t7z -mmt1 -m0=PPMd:o=6:mem=16m "$OUT.7z" "$IN" && mv "$OUT.7z" "$OUT"|7zz e -bd -so "$IN" > "$OUT"'
  'PPMd o8 32 MB|7zz a -bd -bso0 -t7z -mmt1 -m0=PPMd:o=8:mem=32m "$OUT.7z" "$IN" && mv "$OUT.7z" "$OUT"|7zz e -bd -so "$IN" > "$OUT"'
  'PPMd o8 1 GB|7zz a -bd -bso0 -t7z -mmt1 -m0=PPMd:o=8:mem=1g "$OUT.7z" "$IN" && mv "$OUT.7z" "$OUT"|7zz e -bd -so "$IN" > "$OUT"'
  'PPMd o16 1 GB|7zz a -bd -bso0 -t7z -mmt1 -m0=PPMd:o=16:mem=1g "$OUT.7z" "$IN" && mv "$OUT.7z" "$OUT"|7zz e -bd -so "$IN" > "$OUT"'
  'PPMd o32 1 GB|7zz a -bd -bso0 -t7z -mmt1 -m0=PPMd:o=32:mem=1g "$OUT.7z" "$IN" && mv "$OUT.7z" "$OUT"|7zz e -bd -so "$IN" > "$OUT"'
  'xz -9e|xz -9e -T1 -c "$IN" > "$OUT"|xz -d -T1 -c "$IN" > "$OUT"'
  'zstd --ultra -22 --long=31|zstd -q --ultra -22 --long=31 -T1 -c "$IN" > "$OUT"|zstd -q -d --long=31 -c "$IN" > "$OUT"'
  'bzip3 -b 511|bzip3 -e -b 511 -j 1 -c "$IN" > "$OUT"|bzip3 -d -j 1 -c "$IN" > "$OUT"'
  'zpaq -m5|zpaq a "$OUT.zpaq" "$IN" -m5 -t1 >/dev/null && mv "$OUT.zpaq" "$OUT"|mv "$IN" "$IN.zpaq" && zpaq x "$IN.zpaq" -to "$OUT.d" -t1 >/dev/null && find "$OUT.d" -type f -exec mv {} "$OUT" ";" && mv "$IN.zpaq" "$IN"'
)

here=$(dirname "$0")
TAVIK=$here/../build/tavik
TVK=${TVK:-tvk}
bound=900
outdir=$here
keep=""
report=1
while getopts "b:t:o:k:a:n" opt; do
  case $opt in
    b) TAVIK=$OPTARG ;;
    t) bound=$OPTARG ;;
    o) outdir=$OPTARG ;;
    k) keep=$OPTARG ;;
    a) tools+=("$OPTARG") ;;
    n) report=0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-b tavik] [-t seconds] [-o dir] [-k regex] [-n] file..." >&2; exit 2; }
TAVIK=$(realpath "$TAVIK")
export TAVIK TVK
mkdir -p "$outdir"
results=$outdir/results.tsv
[ -f "$results" ] || printf 'input\tinput bytes\ttool\tbytes\tc cpu\tc wall\tc peak KB\td cpu\td wall\td peak KB\tstatus\n' >"$results"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one direction; sets $cpu (user + system seconds), $wall (seconds), $peak (KB) and
# $status ("ok", "timeout" or "failed").
run() {  # run COMMAND IN OUT
  rm -rf "$3" "$3.d" "$3.zpaq" "$3.7z"
  status=ok
  IN=$2 OUT=$3 /usr/bin/time -f '%U %S %e %M' -o "$work/time" \
    timeout "$bound" sh -c "$1" >/dev/null 2>"$work/err" || {
      local rc=$?
      status=failed
      [ "$rc" = 124 ] && status=timeout
      [ "$status" = failed ] && sed 's/^/    /' "$work/err" >&2
    }
  # /usr/bin/time writes "Command exited with non-zero status" first when the command fails.
  read -r u s wall peak < <(tail -1 "$work/time")
  cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
}

for file in "$@"; do
  name=$(basename "$file")
  insize=$(stat -c %s "$file")
  echo "$name ($insize bytes)"
  printf '  %-28s %11s %8s %8s %8s %8s %8s %8s  %s\n' tool bytes "c cpu" "c wall" "c MB" "d cpu" "d wall" "d MB" status
  for entry in "${tools[@]}"; do
    IFS='|' read -r label ccmd dcmd <<<"$entry"
    [ -z "$keep" ] || grep -Eq -- "$keep" <<<"$label" || continue
    prog=$(awk '{ print $1 }' <<<"$ccmd")
    [ "$prog" != '"$TVK"' ] || prog=$TVK
    [ "$prog" = '"$TAVIK"' ] || command -v "$prog" >/dev/null || { echo "  $label: $prog not installed" >&2; continue; }
    run "$ccmd" "$file" "$work/c"
    c=("$cpu" "$wall" "$peak")
    size=-
    if [ "$status" = ok ]; then
      size=$(stat -c %s "$work/c")
      run "$dcmd" "$work/c" "$work/d"
      d=("$cpu" "$wall" "$peak")
      [ "$status" != ok ] || cmp -s "$file" "$work/d" || status="not restored"
    else
      d=(- - -)
    fi
    printf '  %-28s %11s %8s %8s %8s %8s %8s %8s  %s\n' "$label" "$size" "${c[0]}" "${c[1]}" \
      "$((c[2] / 1024))" "${d[0]}" "${d[1]}" "$([ "${d[2]}" = - ] && echo - || echo $((d[2] / 1024)))" "$status"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$insize" "$label" "$size" \
      "${c[0]}" "${c[1]}" "${c[2]}" "${d[0]}" "${d[1]}" "${d[2]}" "$status" >>"$results"
    rm -rf "$work/c" "$work/d" "$work/d.d"
  done
done

if [ "$report" = 1 ]; then
  # Debian's python3 (where python3-matplotlib is), whatever else comes first in PATH.
  py=/usr/bin/python3
  [ -x "$py" ] || py=python3
  "$py" "$here/large-report.py" "$results" "$outdir/large.md" "$outdir/large.png"
fi
