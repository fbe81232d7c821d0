#!/usr/bin/env bash
# Where tavik's time goes on large inputs: perf record (cpu-clock) of whole files, both
# directions, for each switch set, summed by function and by cause.
#
#   bench/profile-large.sh [-b TAVIK] [-s "SWITCHES"]... [-k SAMPLES] FILE...
#   bench/profile-large.sh -r SAMPLES
#
# -k keeps the sample counts by function in SAMPLES; -r prints the tables of such a file again.
# -s may be given several times (default: the default switches and -O7 -M:50). Prints, per file,
# switch set and direction, the CPU seconds and the share of each cause, then the functions over
# all files. Needs perf (apt-get install linux-perf) and kernel.perf_event_paranoid <= 2.
set -euo pipefail
here=$(dirname "$0")
tavik=$here/../build/tavik
sets=()
keep=""
again=""
while getopts "b:s:k:r:" opt; do
  case $opt in
    b) tavik=$OPTARG ;;
    s) sets+=("$OPTARG") ;;
    k) keep=$OPTARG ;;
    r) again=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || [ -n "$again" ] || { echo "usage: $0 [-b tavik] [-s switches]... [-k samples] file..." >&2; exit 2; }
[ ${#sets[@]} -gt 0 ] || sets=("" "-O7 -M:50")
tavik=$(realpath "$tavik")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -z "$again" ] || cp "$again" "$work/samples"
for file in "$@"; do
  for set in "${sets[@]}"; do
    label="$(basename "$file")|${set:-default}"
    # shellcheck disable=SC2086
    perf record -q -e cpu-clock -F 1999 -o "$work/e.data" "$tavik" e -SI $set "$file" "$work/f.tk" 2>/dev/null
    perf record -q -e cpu-clock -F 1999 -o "$work/d.data" "$tavik" d -SI "$work/f.tk" "$work/f.out" 2>/dev/null
    cmp -s "$file" "$work/f.out" || { echo "$file ($set) does not come back" >&2; exit 1; }
    for dir in e d; do
      perf report -i "$work/$dir.data" --stdio --no-children --sort sym -n 2>/dev/null |
        awk -v l="$label|$dir" '/^ +[0-9.]+%/ { n = $2; $1 = $2 = ""; sub(/^ +/, ""); print l "|" n "|" $0 }'
    done
    rm -f "$work"/*.data "$work/f.tk" "$work/f.out"
  done
done >>"$work/samples"
[ -z "$keep" ] || cp "$work/samples" "$keep"

py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" - "$work/samples" <<'EOF'
import collections, re, sys

# The causes, by function (the rest of the model's functions count as the coding step).
causes = [
    ("reclamation: successor sweep", r"clearDeadSuccessors|renewTags"),
    ("reclamation: index refill", r"ContextIndex::refill|prunePseudo"),
    ("reclamation: prune pass", r"pruneLevel|keepOrFree|EntryArena::(compact|release)"),
    ("text stage", r"Text(En|De)coder|TextBuffers|textBlock|analy[sz]e"),
    ("finding contexts", r"findContext|createContext|ContextIndex::search"),
    ("driver (stages, run coding, input and output; inlined into compress/decompress)",
     r"the driver"),
    ("kernel and C library", r"^\[k\]|\] (__|_IO_|mem)"),
]
other = "coding step (codeByte, symbol searches, passes after escapes, updates)"
rate = 1999.0
runs = collections.OrderedDict()
functions = collections.defaultdict(lambda: collections.Counter())
for line in open(sys.argv[1]):
    name, sset, direction, n, sym = line.rstrip("\n").split("|", 4)
    sym = re.sub(r"\s+", " ", sym).strip()
    # One row for both directions' instances of a function.
    sym = re.sub(r"Range(En|De)coder", "Coder", sym)
    sym = re.sub(r"\] tavik::(compress|decodeStream)$", "] the driver (compress, decodeStream)", sym)
    sym = re.sub(r"find(Symbol|Target)Wide", "findSymbolWide / findTargetWide", sym)
    runs.setdefault((name, sset, direction), collections.Counter())[sym] += int(n)
    functions[(sset, direction)][sym] += int(n)

def cause(sym):
    for c, rx in causes:
        if re.search(rx, sym):
            return c
    return other

names = [other] + [c for c, _ in causes]
short = ["coding step", "sweep", "refill", "prune", "text stage", "contexts", "driver",
         "kernel, libc"]
print("| input | switches | direction | CPU s (samples) | " + " | ".join(short) + " |")
print("|---|---|---|---:|" + "---:|" * len(short))
for (name, sset, direction), c in runs.items():
    total = sum(c.values())
    by = collections.Counter()
    for sym, n in c.items():
        by[cause(sym)] += n
    cells = " | ".join(f"{by[k] * 100 / total:.1f}" for k in names)
    print(f"| {name} | {sset} | {direction} | {total / rate:.2f} | {cells} |")
print()
keys = list(functions)
print("By function, all inputs together (per cent of samples):")
print()
print("| function | " + " | ".join(f"{s} {d}" for s, d in keys) + " |")
print("|---|" + "---:|" * len(keys))
alltogether = collections.Counter()
for k in keys:
    total = sum(functions[k].values())
    for sym, n in functions[k].items():
        alltogether[sym] += n / total
for sym, _ in alltogether.most_common(22):
    cells = []
    for k in keys:
        total = sum(functions[k].values())
        cells.append(f"{functions[k][sym] * 100 / total:.1f}")
    shown = sym.replace("[.] ", "").replace("tavik::", "").replace("(anonymous namespace)::", "")
    print(f"| `{shown}` | " + " | ".join(cells) + " |")
EOF
