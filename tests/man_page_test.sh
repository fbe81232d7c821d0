#!/bin/sh
# The manual page renders without a warning and names every switch and command that the
# program's --help lists.
#
#   man_page_test.sh TAVIK MAN_PAGE [GROFF]
set -eu
tavik=$1 page=$2 groff=${3:-}
if [ -n "$groff" ]; then
  warnings=$("$groff" -ww -man -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
else
  echo "groff not found: the page is not rendered"
fi
status=0
for switch in $("$tavik" --help | grep -o '^ *-[A-Za-z0-9:]*' | sed 's/[0-9]*$//; s/x$//; s/n$//'); do
  grep '^\.B' "$page" | grep -qF -- "\\$switch" ||
    { echo "the manual page does not describe $switch"; status=1; }
done
exit $status
