#!/usr/bin/env bash
# Runs the same command lines with two tavik binaries and compares, byte for byte, what each
# prints on standard output, its exit status and every file it writes. Only the time and speed
# figures of the report, which depend on the clock, are masked.
#
#   bench/compare-console.sh OLD_TAVIK NEW_TAVIK [CORPUS_DIR]
#
# CORPUS_DIR (default /work/shared/corpus) supplies English and Russian texts and binaries;
# the other inputs are generated. Every command line runs in a fresh directory holding the
# same inputs, with standard input from /dev/null (no key wait). Prints one line per case
# and a count; the exit status is 1 when any case differs.
set -uo pipefail
old=$(realpath "${1:?old tavik}")
new=$(realpath "${2:?new tavik}")
corpus=${3:-/work/shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- Inputs --------------------------------------------------------------------------------
inputs="$work/inputs"
mkdir -p "$inputs"
cp "$corpus/canterbury/alice29.txt" "$inputs/english.txt"
cp "$corpus/russian/lermontov-geroi.866.txt" "$inputs/russian.txt"
head -c 120000 "$corpus/canterbury/kennedy.xls" >"$inputs/sheet.xls"
cp "$corpus/calgary/obj2" "$inputs/obj2"
cp "$corpus/canterbury/sum" "$inputs/sum"
cp "$corpus/calgary/geo" "$inputs/geo"
head -c 60000 "$corpus/canterbury/plrabn12.txt" | sed 's/$/\r/' >"$inputs/crlf.txt"
: >"$inputs/empty"
printf 'x' >"$inputs/one"
printf '123456789' >"$inputs/digits"
printf 'MZ' >"$inputs/mz2"
head -c 20000 /dev/urandom >"$inputs/noise"
{ printf 'MZ\x90\x00'; head -c 50000 "$corpus/calgary/obj2"; printf '\xe8\x01\x02'; } >"$inputs/exe"
printf 'abc' >"$inputs/in.txt"
# Compressed inputs for the decoder, made once with the old binary.
for f in english.txt russian.txt sheet.xls exe empty one digits crlf.txt; do
  "$old" e -si "$inputs/$f" "$inputs/$f.tk" </dev/null >/dev/null
done
"$old" e -si -O9 -M:50 -MT1 "$inputs/english.txt" "$inputs/english-o9.tk" </dev/null >/dev/null
"$old" e -si -RL3 -ICF -E8F -O4 -M:10 "$inputs/exe" "$inputs/exe-forced.tk" </dev/null >/dev/null
# Damaged files: a wrong CRC, a flipped byte in the stream, a cut stream, broken headers.
patch_byte() {  # patch_byte FILE OFFSET HEXBYTE
  printf "\\x$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
cp "$inputs/english.txt.tk" "$inputs/badcrc.tk"; patch_byte "$inputs/badcrc.tk" 2 00; patch_byte "$inputs/badcrc.tk" 3 00
cp "$inputs/sheet.xls.tk" "$inputs/badcrc-bin.tk"; patch_byte "$inputs/badcrc-bin.tk" 3 ff
cp "$inputs/sheet.xls.tk" "$inputs/flipped.tk"; patch_byte "$inputs/flipped.tk" 3000 00
cp "$inputs/english.txt.tk" "$inputs/flipped-text.tk"; patch_byte "$inputs/flipped-text.tk" 500 ff
head -c 5000 "$inputs/sheet.xls.tk" >"$inputs/cut.tk"
head -c 7 "$inputs/digits.tk" >"$inputs/cut-header.tk"
cp "$inputs/digits.tk" "$inputs/badmodes.tk"; patch_byte "$inputs/badmodes.tk" 9 68
cp "$inputs/digits.tk" "$inputs/badmodel.tk"; patch_byte "$inputs/badmodel.tk" 8 49
cp "$inputs/digits.tk" "$inputs/badpseudo.tk"; patch_byte "$inputs/badpseudo.tk" 8 72
cp "$inputs/digits.tk" "$inputs/badsignature.tk"; patch_byte "$inputs/badsignature.tk" 0 00

# ---- Cases ---------------------------------------------------------------------------------
cases=(
  # Usage and refusals of the command line.
  ""
  "x"
  "ee in.txt out"
  "x -si"
  "E"
  "e"
  "e -O6"
  "e -O6 in.txt"
  "e -O6 missing.txt"
  "e -O06 in.txt out"
  "e -XyZ in.txt out"
  "e - in.txt out"
  "e -O6 -o7 in.txt out"
  "e -RL3 -RLD in.txt out"
  "e -DA -da in.txt out"
  "e -Q missing.txt out"
  "d -O6 in.txt out"
  "d -si -SI in.txt out"
  "d -M:20 in.txt out"
  "e in.txt IN.TXT"
  "e in.txt ./in.txt"
  "e in.txt nodir/out"
  "d missing.tk out"
  # Compression: every switch of every group, loud and quiet.
  "e english.txt out"
  "e -SI english.txt out"
  "e english.txt out -si"
  "e russian.txt out"
  "e -si russian.txt out"
  "e crlf.txt out"
  "e -MT1 crlf.txt out"
  "e sheet.xls out"
  "e obj2 out"
  "e exe out"
  "e sum out"
  "e geo out"
  "e noise out"
  "e empty out"
  "e one out"
  "e -M:50 one out"
  "e digits out"
  "e mz2 out"
  "e -O4 english.txt out"
  "e -O5 sheet.xls out"
  "e -o6 russian.txt out"
  "e -O7 obj2 out"
  "e -O8 english.txt out"
  "e -O9 sheet.xls out"
  "e -M:10 english.txt out"
  "e -M:15 sheet.xls out"
  "e -m:25 exe out"
  "e -M:30 russian.txt out"
  "e -M:35 geo out"
  "e -M:40 sum out"
  "e -M:45 obj2 out"
  "e -O9 -M:50 english.txt out"
  "e -MT0 english.txt out"
  "e -MT1 english.txt out"
  "e -mt1 russian.txt out"
  "e -DA english.txt out"
  "e -DA -MT1 russian.txt out"
  "e -DA -E8F exe out"
  "e -RL3 sheet.xls out"
  "e -RL4 sheet.xls out"
  "e -RLD sheet.xls out"
  "e -ICS sheet.xls out"
  "e -ICF sheet.xls out"
  "e -ICD sheet.xls out"
  "e -E8S exe out"
  "e -E8F exe out"
  "e -E8D exe out"
  "e -E8F english.txt out"
  "e -MT1 -E8F -ICD -RLD -M:10 empty out"
  "e -E8S -ICS -RL4 -O4 -MT0 digits out"
  "e -RL3 -ICF -E8F -O9 -M:50 -MT1 -SI exe out"
  "e english.txt /dev/full"
  "e -si english.txt /dev/full"
  "e noise /dev/full"
  "e english.txt /dev/stdout"
  # Decompression.
  "d english.txt.tk out"
  "d -si english.txt.tk out"
  "d russian.txt.tk out"
  "d crlf.txt.tk out"
  "d sheet.xls.tk out"
  "d exe.tk out"
  "d empty.tk out"
  "d one.tk out"
  "d digits.tk out"
  "d english-o9.tk out"
  "d exe-forced.tk out"
  "d english.txt.tk out -SI"
  "d badcrc.tk out"
  "d -si badcrc.tk out"
  "d badcrc-bin.tk out"
  "d flipped.tk out"
  "d -si flipped.tk out"
  "d flipped-text.tk out"
  "d cut.tk out"
  "d cut-header.tk out"
  "d badmodes.tk out"
  "d badmodel.tk out"
  "d badpseudo.tk out"
  "d badsignature.tk out"
  "d english.txt.tk /dev/full"
  "d sheet.xls.tk /dev/full"
  "d english.txt.tk /dev/stdout"
)

mask() {  # the clock's figures
  sed -e 's/^Time      : [0-9.]* sec$/Time      : T sec/' -e '/^Speed     : [0-9]* kB\/sec$/d'
}

run() {  # run BINARY DIR ARGS...
  local binary=$1 dir=$2
  shift 2
  rm -rf "$dir"
  cp -r "$inputs" "$dir"
  (cd "$dir" && "$binary" "$@" </dev/null >"$dir.stdout" 2>"$dir.stderr"; echo "$?" >"$dir.status")
  mask <"$dir.stdout" >"$dir.masked"
}

same=0
differ=0
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  if [ -z "$c" ]; then args=(); else read -r -a args <<<"$c"; fi
  run "$old" "$work/a" "${args[@]}"
  run "$new" "$work/b" "${args[@]}"
  why=""
  cmp -s "$work/a.masked" "$work/b.masked" || why+=" stdout"
  cmp -s "$work/a.status" "$work/b.status" || why+=" status($(cat "$work/a.status")/$(cat "$work/b.status"))"
  diff -r -q "$work/a" "$work/b" >/dev/null || why+=" files"
  if [ -z "$why" ]; then
    same=$((same + 1))
    echo "same     tavik $c"
  else
    differ=$((differ + 1))
    echo "DIFFERS  tavik $c:$why"
    diff <(cat -A "$work/a.masked") <(cat -A "$work/b.masked") | head -n 8 | sed 's/^/    /'
  fi
done
echo "$same same, $differ different"
[ "$differ" -eq 0 ]
