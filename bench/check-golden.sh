#!/usr/bin/env bash
# Compares tavik's compressed files with golden outputs of the public corpus, and on a
# difference the coding traces, to find the first diverging decision. Builds a tracing tavik in
# build-trace/.
#
#   bench/check-golden.sh GOLDEN_DIR CORPUS_DIR [NAME...]
set -uo pipefail
golden=${1:?golden dir}
corpus=${2:?corpus dir}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-trace" -DCMAKE_BUILD_TYPE=Release -DTAVIK_TRACE=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-trace" -j2 --target tavik >/dev/null || exit 1
tavik="$root/build-trace/tavik"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source_of() {  # golden name -> "file switches"
  case $1 in
    book1-da) echo "$corpus/calgary/book1 -DA" ;;
    book1-o7m50) echo "$corpus/calgary/book1 -O7 -M:50" ;;
    lermontov) echo "$corpus/russian/lermontov-geroi.866.txt" ;;
    alice29) echo "$corpus/canterbury/alice29.txt" ;;
    asyoulik) echo "$corpus/canterbury/asyoulik.txt" ;;
    lcet10) echo "$corpus/canterbury/lcet10.txt" ;;
    plrabn12) echo "$corpus/canterbury/plrabn12.txt" ;;
    cp) echo "$corpus/canterbury/cp.html" ;;
    fields) echo "$corpus/canterbury/fields.c" ;;
    grammar) echo "$corpus/canterbury/grammar.lsp" ;;
    xargs) echo "$corpus/canterbury/xargs.1" ;;
    kennedy) echo "$corpus/canterbury/kennedy.xls" ;;
    ptt5|sum) echo "$corpus/canterbury/$1" ;;
    *) echo "$corpus/calgary/$1" ;;
  esac
}

names=("$@")
[ ${#names[@]} -gt 0 ] || for f in "$golden"/*.tk; do names+=("$(basename "$f" .tk)"); done
pass=0
fail=0
for name in "${names[@]}"; do
  read -r file switches <<<"$(source_of "$name")"
  # shellcheck disable=SC2086
  "$tavik" e $switches -si "$file" "$work/out.tk" 2>"$work/trace"
  if cmp -s "$work/out.tk" "$golden/$name.tk"; then
    "$tavik" d -si "$work/out.tk" "$work/back" 2>/dev/null
    if cmp -s "$work/back" "$file"; then
      echo "same     $name"
      pass=$((pass + 1))
      continue
    fi
    echo "RESTORE  $name"
  else
    line=$(xzcat "$golden/$name.trace.xz" | cmp - "$work/trace" | sed -n 's/.* line \([0-9]*\).*/\1/p')
    echo "DIFFERS  $name: first differing trace line ${line:-none (traces equal)}"
    if [ -n "$line" ]; then
      from=$((line > 3 ? line - 3 : 1))
      echo "    golden:"; xzcat "$golden/$name.trace.xz" | sed -n "${from},$((line + 1))p" | sed 's/^/      /'
      echo "    ours:"; sed -n "${from},$((line + 1))p" "$work/trace" | sed 's/^/      /'
    fi
  fi
  fail=$((fail + 1))
done
echo "$pass same, $fail different"
