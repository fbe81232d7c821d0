#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan, and runs each for
# the given number of seconds, one after the other on one core. Fails when a target finds a
# crash, a leak, a sanitizer report or a timeout; the input that caused it is kept in
# BUILD/artifacts/TARGET/.
#
#   fuzz/run.sh SECONDS [TARGET...]     TARGET: decode, roundtrip (default: both)
#
# Environment: FUZZ_BUILD (build directory, default build-fuzz), FUZZ_JOBS (build jobs, default 2),
# FUZZ_CXX and FUZZ_CC (default clang++-14 and clang-14). The replay programs,
# BUILD/fuzz/tavik_TARGET_replay FILE|DIR..., run the same check once on each input, without
# libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode roundtrip)
for target in "${targets[@]}"; do
  case "$target" in
    decode | roundtrip) ;;
    *) echo "unknown target: $target" >&2; exit 2 ;;
  esac
done
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-2}
cxx=${FUZZ_CXX:-clang++-14}
cc=${FUZZ_CC:-clang-14}

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O2"

# The library instrumented for coverage, the fuzz targets linked with libFuzzer (TAVIK_FUZZ), the
# same checks as replay programs, and the seed writer. The library keeps its assertions.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTAVIK_FUZZ=ON \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_FLAGS_RELEASE="" \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" >/dev/null
build_targets=(tavik_make_seeds)
for target in "${targets[@]}"; do build_targets+=("tavik_${target}_fuzzer" "tavik_${target}_replay"); done
cmake --build "$build" -j"$jobs" --target "${build_targets[@]}"

# Seeds: the committed corpus plus freshly generated ones (the generator follows the format).
"$build/fuzz/tavik_make_seeds" "$build/seeds" >/dev/null

status=0
for target in "${targets[@]}"; do
  case "$target" in
    decode) maxlen=8192 ;;
    roundtrip) maxlen=24576 ;;
  esac
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  echo "== $target: fuzzing for $seconds s"
  log="$build/$target.log"
  if "$build/fuzz/tavik_${target}_fuzzer" "$corpus" "$build/seeds/$target" fuzz/corpus/"$target" \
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
