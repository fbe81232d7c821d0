#!/usr/bin/env bash
# Compresses and decompresses files with tavik and with its peers on this machine, in one run,
# and prints size, bits per byte, times, the time ratio to 7-Zip's PPMd, peak memory and a
# checksum of tavik's compressed file (a speed-up that changes the output shows at once).
#
#   bench/bench.sh [-b TAVIK] [-r RUNS] [-s "SWITCHES"]... [-L DIR] [FILE...]
#
# -s may be given several times (default: the default switches); -r keeps the fastest of RUNS
# runs. -L adds the large inputs in DIR (manual pages, headers, Python sources, programs, a mix,
# changelogs; bench/large-inputs.sh builds them there first when DIR holds none), which take
# minutes: there the pools fill and the model reclaims, which the small files do not show. Times are CPU seconds (user and system, of the program and its children, to the
# millisecond), which other work on the machine disturbs far less than the wall clock.
#
#   bench/bench.sh -R [-b TAVIK] [-r RUNS] [-u README.md] CORPUS_DIR [X86_FILE]
#
# -R prints the README's two tables in Markdown. The first: tavik's main switch sets on five
# files of the corpus, on x86-64 code without a program header at its start (X86_FILE; by
# default a tar archive of the programs bzip2, gzip, make and xz of this machine, made with
# fixed metadata) and on the whole corpus concatenated. The second: tavik against gzip -9,
# bzip2 -9, xz -9, zstd -19 and 7-Zip's PPMd on every file of the corpus, each compressed on its
# own. Times are the least of RUNS runs (default 3 with -R). -u writes the tables into the
# README between its "bench:begin" and "bench:end" lines instead of printing them.
#
# Needs /usr/bin/time, and 7zz, xz, bzip2, zstd, gzip where available (apt-get install 7zip).
set -euo pipefail
TIMEFORMAT="%3U %3S"

tavik="$(dirname "$0")/../build/tavik"
runs=""
switch_sets=()
readme_mode=0
update=""
large=""
while getopts "b:r:s:Ru:L:" opt; do
  case $opt in
    b) tavik=$OPTARG ;;
    r) runs=$OPTARG ;;
    s) switch_sets+=("$OPTARG") ;;
    R) readme_mode=1 ;;
    u) update=$OPTARG ;;
    L) large=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ ${#switch_sets[@]} -gt 0 ] || switch_sets=("")
large_files=()
if [ -n "$large" ]; then
  names=(manpages.txt include.tar python.tar elf.tar mixed.tar changelogs.txt)
  [ -f "$large/changelogs.txt" ] || "$(dirname "$0")/large-inputs.sh" "$large" >&2
  for n in "${names[@]}"; do large_files+=("$large/$n"); done
  set -- "$@" "${large_files[@]}"
fi
[ $# -gt 0 ] || { echo "usage: $0 [-b tavik] [-r runs] [-s switches]... [-L dir] [file...]" >&2
                  echo "       $0 -R [-b tavik] [-r runs] [-u README.md] corpus_dir [x86_file]" >&2; exit 2; }
tavik=$(realpath "$tavik")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command $runs times, its standard output to $stdout_to, removing OUTPUT before each
# run (outputs take their input's permission bits, and a read-only output would refuse the
# next run); sets $best_time (CPU seconds, user and system) of the fastest run and
# $best_mem (KB) to the largest peak resident size of all runs. A failed run stops the script.
stdout_to=/dev/null
measure() {  # measure OUTPUT COMMAND...
  local output=$1
  shift
  best_time=""
  best_mem=0
  for ((i = 0; i < runs; i++)); do
    local t m
    rm -rf "$output"
    { time /usr/bin/time -f "%M" -o "$work/time" "$@" >"$stdout_to" 2>/dev/null; } 2>"$work/cpu" ||
      { echo "failed: $*" >&2; exit 1; }
    t=$(awk '{ printf "%.4f", $1 + $2 }' "$work/cpu")
    read -r m <"$work/time"
    [ "$m" -gt "$best_mem" ] && best_mem=$m
    if [ -z "$best_time" ] || awk "BEGIN{exit !($t < $best_time)}"; then
      best_time=$t
    fi
  done
}

# Compresses FILE with one tool and decompresses it again; sets $size, $ctime, $dtime and $mem
# (KB, the larger peak of the two directions). TOOL is "tavik SWITCHES", "7zz SETTINGS" or a
# peer's command line such as "xz -9".
run_tool() {  # run_tool TOOL FILE
  local tool=$1 file=$2 cm
  case $tool in
    tavik*)
      # shellcheck disable=SC2086
      measure "$work/t.tk" "$tavik" e ${tool#tavik} -si "$file" "$work/t.tk"
      ctime=$best_time; cm=$best_mem
      measure "$work/t.out" "$tavik" d -si "$work/t.tk" "$work/t.out"
      cmp -s "$file" "$work/t.out" || { echo "tavik${tool#tavik}: $file does not come back" >&2; exit 1; }
      size=$(stat -c %s "$work/t.tk")
      ;;
    7zz*)
      # shellcheck disable=SC2086
      measure "$work/a.7z" 7zz a -bd ${tool#7zz} -mmt1 "$work/a.7z" "$file"
      ctime=$best_time; cm=$best_mem
      measure "$work/x" 7zz x -bd -y -o"$work/x" "$work/a.7z"
      size=$(stat -c %s "$work/a.7z")
      ;;
    *)
      stdout_to=$work/p
      # shellcheck disable=SC2086
      measure "$work/p" $tool -c "$file"
      ctime=$best_time; cm=$best_mem
      stdout_to=$work/p.out
      measure "$work/p.out" "${tool%% *}" -d -c "$work/p"
      stdout_to=/dev/null
      cmp -s "$file" "$work/p.out" || { echo "$tool: $file does not come back" >&2; exit 1; }
      size=$(stat -c %s "$work/p")
      ;;
  esac
  dtime=$best_time
  mem=$((cm > best_mem ? cm : best_mem))
}

# ---- The README's tables ------------------------------------------------------------------

readme_tables() {
  local corpus=$1 x86=$2
  local all=$work/corpus.cat
  cat "$corpus"/calgary/* "$corpus"/canterbury/* "$corpus"/russian/* >"$all"
  local -a names=("book1" "lermontov" "kennedy.xls" "pic" "obj2" "$(basename "$x86")" "corpus")
  local -a kinds=("English text" "Russian text, cp866" "spreadsheet" "fax image" "68000 code"
                  "x86-64 code" "all 26 files, concatenated")
  local -a files=("$corpus/calgary/book1" "$corpus/russian/lermontov-geroi.866.txt"
                  "$corpus/canterbury/kennedy.xls" "$corpus/calgary/pic" "$corpus/calgary/obj2"
                  "$x86" "$all")
  local -a sets=("" "-O4" "-O7" "-O9" "-M:50" "-O7 -M:50" "-O9 -M:50" "-MT1" "-E8F" "-DA")
  local cpu
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || echo "unknown")

  echo "Measured with \`bench/bench.sh -R -r $runs CORPUS_DIR\` on $cpu, one thread; each time is"
  echo "the least CPU time (user and system) of $runs runs and includes starting the program. MB/s are"
  echo "millions of input bytes per CPU second (decompression: of restored bytes), peak MB the largest"
  echo "resident set."
  echo
  echo "Bits per byte of tavik's main switch sets (fewer is better), with the speed over all seven"
  echo "inputs:"
  echo
  local header="| switches |" rule="|---|"
  for ((k = 0; k < ${#names[@]}; k++)); do
    header+=" ${names[k]} ($(stat -c %s "${files[k]}") bytes, ${kinds[k]}) |"
    rule+="---:|"
  done
  echo "$header compress MB/s | decompress MB/s | peak MB |"
  echo "$rule---:|---:|---:|"
  local total_in=0
  for f in "${files[@]}"; do total_in=$((total_in + $(stat -c %s "$f"))); done
  for set in "${sets[@]}"; do
    local line="| ${set:-(default)} |" ct=0 dt=0 peak=0
    for f in "${files[@]}"; do
      run_tool "tavik $set" "$f"
      line+=$(awk -v s="$size" -v o="$(stat -c %s "$f")" 'BEGIN { printf " %.3f |", s * 8 / o }')
      ct=$(awk -v a="$ct" -v b="$ctime" 'BEGIN { print a + b }')
      dt=$(awk -v a="$dt" -v b="$dtime" 'BEGIN { print a + b }')
      peak=$((mem > peak ? mem : peak))
    done
    awk -v l="$line" -v n="$total_in" -v ct="$ct" -v dt="$dt" -v m="$peak" \
      'BEGIN { printf "%s %.2f | %.2f | %.1f |\n", l, n / ct / 1e6, n / dt / 1e6, m / 1024 }'
  done
  echo
  echo "Against other compressors, every file of the corpus compressed on its own (sizes in bytes;"
  echo "a 7-Zip archive carries about 100 bytes of its own per file, the others 10 to 30):"
  echo
  local -a groups=("calgary" "canterbury" "russian")
  local -a tools=("gzip -9" "bzip2 -9" "xz -9" "zstd -19" "7zz -m0=PPMd:o=6:mem=16m" "7zz -m0=PPMd -mx=9"
                  "tavik" "tavik -O7" "tavik -O9 -M:50")
  local -a sums=()
  for g in "${groups[@]}"; do
    local n=0 b=0
    for f in "$corpus/$g"/*; do n=$((n + 1)); b=$((b + $(stat -c %s "$f"))); done
    sums+=("$g ($n file$([ "$n" = 1 ] || echo s), $b bytes)")
  done
  echo "| program | ${sums[0]} | ${sums[1]} | ${sums[2]} | bits per byte | compress MB/s | decompress MB/s | peak MB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for tool in "${tools[@]}"; do
    case $tool in
      7zz*) command -v 7zz >/dev/null || continue ;;
      tavik*) ;;
      *) command -v "${tool%% *}" >/dev/null || continue ;;
    esac
    local label=$tool all_in=0 all_out=0 ct=0 dt=0 peak=0 cells=""
    case $tool in
      "7zz -m0=PPMd:o=6:mem=16m") label="7-Zip PPMd, order 6, 16 MB" ;;
      "7zz -m0=PPMd -mx=9") label="7-Zip PPMd -mx=9 (order 32, 192 MB)" ;;
      tavik) label="tavik (default)" ;;
    esac
    for g in "${groups[@]}"; do
      local out=0
      for f in "$corpus/$g"/*; do
        run_tool "$tool" "$f"
        out=$((out + size))
        all_in=$((all_in + $(stat -c %s "$f")))
        ct=$(awk -v a="$ct" -v b="$ctime" 'BEGIN { print a + b }')
        dt=$(awk -v a="$dt" -v b="$dtime" 'BEGIN { print a + b }')
        peak=$((mem > peak ? mem : peak))
      done
      cells+=" $out |"
      all_out=$((all_out + out))
    done
    awk -v l="| $label |$cells" -v i="$all_in" -v o="$all_out" -v ct="$ct" -v dt="$dt" -v m="$peak" \
      'BEGIN { printf "%s %.3f | %.2f | %.2f | %.1f |\n", l, o * 8 / i, i / ct / 1e6, i / dt / 1e6, m / 1024 }'
  done
}

if [ "$readme_mode" = 1 ]; then
  runs=${runs:-3}
  corpus=$1
  if [ $# -ge 2 ]; then
    x86=$2
  else
    x86=$work/programs.tar
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf "$x86" -C /usr/bin bzip2 gzip make xz
  fi
  if [ -z "$update" ]; then
    readme_tables "$corpus" "$x86"
  else
    readme_tables "$corpus" "$x86" >"$work/tables"
    grep -q '^<!-- bench:begin' "$update" && grep -q '^<!-- bench:end' "$update" ||
      { echo "$update: no bench:begin and bench:end lines" >&2; exit 2; }
    awk -v tables="$work/tables" '
      /^<!-- bench:begin/ { print; while ((getline line < tables) > 0) print line; skip = 1; next }
      /^<!-- bench:end/ { skip = 0 }
      !skip { print }' "$update" >"$work/readme"
    cp "$work/readme" "$update"
  fi
  exit 0
fi

# ---- Files, tool by tool ------------------------------------------------------------------

runs=${runs:-1}

row() {  # name size ctime dtime mem sum
  local name=$1 size=$2 ct=$3 dt=$4 mem=$5 sum=$6
  awk -v n="$name" -v s="$size" -v o="$orig" -v ct="$ct" -v dt="$dt" -v pc="$ppmd_ct" -v pd="$ppmd_dt" \
      -v mem="$mem" -v sum="$sum" 'BEGIN {
    bpb = o > 0 ? s * 8 / o : 0
    rc = pc > 0 ? sprintf("%.2f", ct / pc) : "-"
    rd = pd > 0 ? sprintf("%.2f", dt / pd) : "-"
    printf "  %-24s %10d %7.3f %8.3f %8.3f %6s %6s %8.1f  %s\n", n, s, bpb, ct, dt, rc, rd, mem / 1024, sum
  }'
}

for file in "$@"; do
  orig=$(stat -c %s "$file")
  echo "$file ($orig bytes)"
  printf "  %-24s %10s %7s %8s %8s %6s %6s %8s  %s\n" tool size bpb "c sec" "d sec" "c/ppmd" "d/ppmd" "peak MB" checksum
  ppmd_ct=0
  ppmd_dt=0
  if command -v 7zz >/dev/null; then
    run_tool "7zz -m0=PPMd:o=6:mem=16m" "$file"
    ppmd_ct=$ctime
    ppmd_dt=$dtime
    row "7zz PPMd o6 16m" "$size" "$ctime" "$dtime" "$mem" "-"
    run_tool "7zz -m0=PPMd:o=8:mem=32m" "$file"
    row "7zz PPMd o8 32m" "$size" "$ctime" "$dtime" "$mem" "-"
  fi
  for set in "${switch_sets[@]}"; do
    run_tool "tavik $set" "$file"
    row "tavik ${set:-default}" "$size" "$ctime" "$dtime" "$mem" "$(md5sum <"$work/t.tk" | cut -c1-12)"
  done
  for peer in "gzip -9" "xz -9" "bzip2 -9" "zstd -19"; do
    command -v "${peer%% *}" >/dev/null || continue
    run_tool "$peer" "$file"
    row "$peer" "$size" "$ctime" "$dtime" "$mem" "-"
  done
done
