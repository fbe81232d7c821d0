#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan, and runs each for
# the given number of seconds, one after the other on one core. Fails when a target finds a
# crash, a leak, a sanitizer report or a timeout; the input that caused it is kept in
# BUILD/artifacts/TARGET/.
#
#   fuzz/run.sh SECONDS [TARGET...]     TARGET: decode, roundtrip (default: both)
#
# Environment: FUZZ_BUILD (build directory, default build-fuzz), FUZZ_JOBS (build jobs, default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode roundtrip)
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-2}
cxx=${FUZZ_CXX:-clang++-14}

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O2"

# The library, instrumented for coverage but without the fuzzer's main.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS_RELEASE="" \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" --target tavik_library -j"$jobs"

link() {  # link OUTPUT SOURCE... with extra flags in $extra
  # shellcheck disable=SC2086
  "$cxx" -std=c++20 $sanitize $extra -Isrc -Ifuzz "${@:2}" "$build/libtavik.a" -o "$1"
}
extra="-fsanitize=fuzzer-no-link"
link "$build/make_seeds" fuzz/make_seeds.cpp

# Seeds: the committed corpus plus freshly generated ones (the generator follows the format).
"$build/make_seeds" "$build/seeds" >/dev/null

status=0
for target in "${targets[@]}"; do
  case "$target" in
    decode) maxlen=8192 ;;
    roundtrip) maxlen=24576 ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
  extra="-fsanitize=fuzzer"
  link "$build/${target}_fuzzer" "fuzz/${target}_fuzzer.cpp" fuzz/huge_pages.cpp
  # The same check without libFuzzer: BUILD/TARGET_replay FILE|DIR... runs each input once.
  extra="-fsanitize=fuzzer-no-link"
  link "$build/${target}_replay" "fuzz/${target}_fuzzer.cpp" fuzz/replay_main.cpp
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  echo "== $target: fuzzing for $seconds s"
  log="$build/$target.log"
  if "$build/${target}_fuzzer" "$corpus" "$build/seeds/$target" fuzz/corpus/"$target" \
      -max_total_time="$seconds" -max_len="$maxlen" -timeout=60 -rss_limit_mb=3072 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" </dev/null >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb|Done)' "$log" || true
  else
    status=1
    echo "== $target FAILED; the end of its log ($log):"
    tail -n 60 "$log"
    ls -l "$artifacts"
  fi
done
exit $status
