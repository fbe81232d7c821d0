#!/bin/sh
# Installs the build under a scratch prefix (with tvk and its links) and builds the C example
# against it twice: as a CMake package (find_package(tavik)) and through pkg-config. Each build
# must restore a file.
#
#   install_test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR [PKG_CONFIG]
set -eu
build=$1 source=$2 scratch=$3 pkgconfig=${4:-}
rm -rf "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tavik share/man/man1/tavik.1 include/tavik.h lib/pkgconfig/tavik.pc lib/cmake/tavik/tavikConfig.cmake \
         bin/tvk bin/untvk bin/tvkcat share/man/man1/tvk.1 share/tavik/tavik.magic; do
  test -e "$prefix/$f" || { echo "not installed: $f"; exit 1; }
done
# untvk and tvkcat are tvk under other names, which restore.
printf 'installed\n' | "$prefix/bin/tvk" | "$prefix/bin/tvkcat" | grep -qx installed
ls "$prefix"/lib/libtavik.* >/dev/null

cmake -S "$source/examples" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
"$scratch/consumer/tavik_roundtrip_example" "$source/README.md" "$scratch/a.tk" "$scratch/a.out"

if [ -n "$pkgconfig" ]; then
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" "$pkgconfig" --cflags --libs tavik)
  # shellcheck disable=SC2086
  cc -std=c99 -o "$scratch/pc-example" "$source/examples/roundtrip.c" $flags -Wl,-rpath,"$prefix/lib"
  "$scratch/pc-example" "$source/README.md" "$scratch/b.tk" "$scratch/b.out"
  cmp "$scratch/a.tk" "$scratch/b.tk"
else
  echo "pkg-config not found: the pkg-config file is installed but not tried"
fi
