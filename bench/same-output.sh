#!/usr/bin/env bash
# Compresses files with two builds of tavik under several switch sets and checks that both
# write the same bytes, and that the new build restores the input: the check to run after a
# change that must not touch the compressed format.
#
#   bench/same-output.sh REFERENCE_TAVIK NEW_TAVIK FILE...
#
# SWITCH_SETS (one set per line) replaces the default sets, which cover every order and
# pseudo order at the smallest and the largest memory, both text variants and the stages.
set -euo pipefail
ref=${1:?usage: bench/same-output.sh REFERENCE NEW FILE...}
new=${2:?usage: bench/same-output.sh REFERENCE NEW FILE...}
shift 2
default_sets="
-O4 -M:10
-O5 -M:10
-O6 -M:10
-O7 -M:10
-O8 -M:10
-O9 -M:10
-O7 -M:50
-O6 -M:30
-MT1
-DA -O5 -M:15
-RL3 -ICF -E8F
-RLD -ICD -E8D -O4 -M:45"
sets=${SWITCH_SETS:-$default_sets}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for file in "$@"; do
  while IFS= read -r set; do
    # shellcheck disable=SC2086
    "$ref" e -si $set "$file" "$work/ref.tk" >/dev/null
    # shellcheck disable=SC2086
    "$new" e -si $set "$file" "$work/new.tk" >/dev/null
    if ! cmp -s "$work/ref.tk" "$work/new.tk"; then
      echo "DIFFERENT: $file [$set]"
      fail=1
      continue
    fi
    "$new" d -si "$work/new.tk" "$work/out" >/dev/null
    if ! cmp -s "$file" "$work/out"; then
      echo "NOT RESTORED: $file [$set]"
      fail=1
      continue
    fi
    echo "same: $file [$set] $(stat -c %s "$work/new.tk")"
  done <<<"$(printf '%s\n' "$sets" | sed '/^$/d')"
done
exit $fail
