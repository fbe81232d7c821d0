#!/usr/bin/env bash
# Builds the large inputs of bench/large.sh from what this machine carries (nothing downloaded):
#
#   manpages.txt    English manual pages (/usr/share/man/man[1-9]), decompressed, concatenated
#   include.tar     a tar of C and C++ headers from /usr/include
#   python.tar      a tar of the Python standard library's .py files
#   elf.tar         a tar of /usr/bin's ELF programs
#   mixed.tar       a tar of the first 15 MiB of each of the four above
#   changelogs.txt  /usr/share/doc/*/copyright and changelogs, decompressed, concatenated
#
#   bench/large-inputs.sh [-m MIB] DIR
#
# Where a source holds more than its share (-m sets the share in MiB, default 32 for the texts
# and 48 for the two tars of headers and programs), every k-th file is taken in name order, k the
# least that keeps the input within its share, so that the input spans the whole tree rather than
# its first letters. Programs above 8 MiB are left out (one of them would fill the tar). Files are
# taken in byte order of their paths (LC_ALL=C), tars carry fixed metadata, so the same machine
# always gives the same bytes. The sizes depend on what is installed; on Debian 12 these packages
# give inputs of the sizes in bench/large.md:
#
#   apt-get install manpages manpages-dev python3 libpython3-dev libboost-dev linux-libc-dev \
#     libstdc++-12-dev nodejs-dev llvm-14-dev
#
# (any other -dev packages or programs add to the choice; the script prints what it took).
set -euo pipefail
export LC_ALL=C

share=""
while getopts "m:" opt; do
  case $opt in
    m) share=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: $0 [-m MiB] DIR" >&2; exit 2; }
out=$1
mkdir -p "$out"
text_cap=$(( ${share:-32} * 1048576 ))
tar_cap=$(( ${share:-48} * 1048576 ))
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Reads "SIZE PATH" lines (sorted by path) on standard input and prints the paths of every k-th
# file, k the least for which the chosen files' sizes stay within CAP bytes, stopping before CAP.
pick() {  # pick CAP
  awk -v cap="$1" '
    { size[NR] = $1; sub(/^[0-9]+ /, ""); path[NR] = $0; total += size[NR] }
    END {
      k = int((total + cap - 1) / cap); if (k < 1) k = 1
      for (i = 1; i <= NR; i += k) { if (sum + size[i] > cap) break; sum += size[i]; print path[i] }
    }'
}

deterministic_tar() {  # deterministic_tar OUT DIR (file list relative to DIR on standard input)
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --no-recursion \
    -cf "$1" -C "$2" -T -
}

report() {  # report FILE COUNT WHAT
  printf '%-16s %10d bytes  %6d %s\n' "$(basename "$1")" "$(stat -c %s "$1")" "$2" "$3"
}

# Manual pages: decompressed sizes are about three times the compressed ones; estimate with
# that, then stop exactly at the cap.
find /usr/share/man/man[1-9] -maxdepth 1 -type f -name '*.gz' -printf '%s %p\n' | sort -k2 |
  awk '{ $1 = $1 * 3; print }' | pick "$((text_cap + text_cap / 4))" >"$tmp/man"
: >"$out/manpages.txt"
n=0
while read -r f; do
  zcat -- "$f" >"$tmp/page"
  [ $(( $(stat -c %s "$out/manpages.txt") + $(stat -c %s "$tmp/page") )) -le "$text_cap" ] || break
  cat "$tmp/page" >>"$out/manpages.txt"
  n=$((n + 1))
done <"$tmp/man"
report "$out/manpages.txt" "$n" "manual pages"

# Headers: regular files and links, relative paths.
(cd /usr/include && find . -type f -printf '%s %P\n' | sort -k2) | pick "$tar_cap" >"$tmp/inc"
deterministic_tar "$out/include.tar" /usr/include <"$tmp/inc"
report "$out/include.tar" "$(wc -l <"$tmp/inc")" "headers"

# The Python standard library (the highest python3.x directory), .py files only.
py=$(ls -d /usr/lib/python3.[0-9]* | sort -t. -k2 -n | tail -1)
(cd "$py" && find . -path ./site-packages -prune -o -path ./dist-packages -prune -o \
   -type f -name '*.py' -printf '%P\n' | sort) >"$tmp/py"
deterministic_tar "$out/python.tar" "$py" <"$tmp/py"
report "$out/python.tar" "$(wc -l <"$tmp/py")" "Python files from $py"

# ELF programs of /usr/bin, at most 8 MiB each.
(cd /usr/bin && find . -maxdepth 1 -type f -size -8193k -printf '%s %P\n' | sort -k2 |
   while read -r s f; do
     if [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then echo "$s $f"; fi
   done) |
  pick "$tar_cap" >"$tmp/elf"
deterministic_tar "$out/elf.tar" /usr/bin <"$tmp/elf"
report "$out/elf.tar" "$(wc -l <"$tmp/elf")" "programs"

# The mix: 15 MiB of each kind, one tar.
mkdir -p "$tmp/mix"
for f in manpages.txt include.tar python.tar elf.tar; do head -c 15728640 "$out/$f" >"$tmp/mix/$f"; done
printf '%s\n' manpages.txt include.tar python.tar elf.tar | deterministic_tar "$out/mixed.tar" "$tmp/mix"
report "$out/mixed.tar" 4 "parts"

# Changelogs and licences: per package, its copyright file, then its changelogs, decompressed.
# Changelogs decompress to about four times their size.
(for d in /usr/share/doc/*/; do
   if [ -f "$d/copyright" ]; then stat -c '%s %n' "$d/copyright"; fi
   for c in "$d"changelog*.gz; do
     if [ -f "$c" ]; then stat -c '%s %n' "$c" | awk '{ $1 = $1 * 4; print }'; fi
   done
 done) | sed 's#//#/#' | sort -k2 | pick "$((text_cap + text_cap / 4))" >"$tmp/doc"
: >"$out/changelogs.txt"
n=0
while read -r f; do
  case $f in *.gz) zcat -- "$f" >"$tmp/doc1" ;; *) cat -- "$f" >"$tmp/doc1" ;; esac
  [ $(( $(stat -c %s "$out/changelogs.txt") + $(stat -c %s "$tmp/doc1") )) -le "$text_cap" ] || break
  cat "$tmp/doc1" >>"$out/changelogs.txt"
  n=$((n + 1))
done <"$tmp/doc"
report "$out/changelogs.txt" "$n" "copyright files and changelogs"
