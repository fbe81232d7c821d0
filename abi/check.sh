#!/usr/bin/env bash
# The ABI of the shared library against the release's, recorded in abi/libtavik.abi: builds
# libtavik.so with debug information (build-abi/), describes its exported interface with abidw
# (Debian: abigail-tools) and compares the two with abidiff. Functions added to the interface
# pass (with a note to record them), and so do fields added at the end of the structs that begin
# with their size (abi/size-first.suppr); any other change (a function removed or changed, a type of
# tavik.h changed in size or layout, a symbol's version) fails: it asks for a new SONAME and a
# new baseline.
#
#   abi/check.sh           compare
#   abi/check.sh record    write the baseline anew from this build
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-abi -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF >/dev/null
cmake --build build-abi -j2 --target tavik_library >/dev/null
library=$(readlink -f build-abi/libtavik.so)
describe=(--headers-dir include --exported-interfaces-only --drop-private-types --no-corpus-path
          --no-comp-dir-path --short-locs)
if [ "${1:-}" = record ]; then
  abidw "${describe[@]}" --out-file abi/libtavik.abi "$library"
  echo "abi: recorded $(basename "$library")"
  exit 0
fi
status=0
report=$(abidiff --headers-dir1 include --headers-dir2 include --exported-interfaces-only \
  --suppressions abi/size-first.suppr abi/libtavik.abi "$library") || status=$?
if [ "$status" -eq 0 ]; then
  echo "abi: the same as abi/libtavik.abi"
  exit 0
fi
echo "$report"
# Bits of abidiff's status: 1 an error, 2 a usage error, 4 a change, 8 an incompatible change.
if [ $((status & 3)) -ne 0 ]; then
  echo "abi: abidiff failed ($status)"
  exit 1
fi
if [ $((status & 8)) -eq 0 ] &&
   grep -q "^Functions changes summary: 0 Removed, 0 Changed" <<<"$report" &&
   grep -q "^Variables changes summary: 0 Removed, 0 Changed" <<<"$report"; then
  echo "abi: functions added, nothing else changed; record them with abi/check.sh record"
  exit 0
fi
echo "abi: an incompatible change of the library's interface"
exit 1
