#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan, and runs each for
# the given number of seconds, one after the other on one core. Fails when a target finds a
# crash, a leak, a sanitizer report, a failed check or a timeout; the input that caused it is
# kept in BUILD/artifacts/TARGET/.
#
#   fuzz/run.sh SECONDS [TARGET...]   fuzz each target (default: all) for SECONDS, from its kept
#                                     corpus (fuzz/corpus/TARGET), fresh seeds and what earlier
#                                     runs found (BUILD/corpus/TARGET, which grows)
#   fuzz/run.sh merge [TARGET...]     replace each kept corpus by the smallest set of inputs of
#                                     fuzz/corpus/TARGET and BUILD/corpus/TARGET that reaches all
#                                     they reach (libFuzzer's -merge=1); the inputs named
#                                     regression-* (each once found a fault) are kept as they are
#
# Targets: decode (the whole decoder, concatenations included), roundtrip (compression and
# decompression, of single streams and of block containers, under switches taken from the
# input), header, coder (range decoder and frequency tables), runs, interleaved, sideinfo (the
# block headers of the text mode), restore (the text decoder on arbitrary coded text),
# pushdecode and pushencode (the push coders, in pieces and with room picked by the input, the
# encoder flushing at points it picks),
# buffers (the buffer calls, with destinations one byte short) and info (tavik_get_info with
# every struct size). tests/support/fuzz_checks.h describes what each checks.
#
# Environment: FUZZ_BUILD (build directory, default build-fuzz), FUZZ_JOBS (build jobs, default 2),
# FUZZ_CXX and FUZZ_CC (default clang++-14 and clang-14). BUILD/fuzz/tavik_fuzz_replay TARGET
# FILE|DIR... runs a target's check once on each input, without libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(decode roundtrip header coder runs interleaved sideinfo restore pushdecode pushencode buffers info)
mode=${1:?usage: fuzz/run.sh SECONDS|merge [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for target in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $target "* ]] || { echo "unknown target: $target" >&2; exit 2; }
done
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-2}
cxx=${FUZZ_CXX:-clang++-14}
cc=${FUZZ_CC:-clang-14}

# The longest input of each target: enough for its deepest paths, short enough to stay fast.
max_len() {
  case $1 in
    decode | pushdecode | info) echo 8192 ;;
    pushencode | buffers) echo 24576 ;;
    roundtrip) echo 24576 ;;
    header) echo 16 ;;
    runs) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g -O2"

# The library instrumented for coverage, the fuzz targets linked with libFuzzer (TAVIK_FUZZ), the
# replay program and the seed writer. The library keeps its assertions (an empty Release flag set
# replaces the project's default "-O2 -DNDEBUG"; the fuzz entry refuses to compile with NDEBUG).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTAVIK_FUZZ=ON \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_FLAGS_RELEASE="" \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" >/dev/null
build_targets=(tavik_make_seeds tavik_fuzz_replay)
for target in "${targets[@]}"; do build_targets+=("tavik_${target}_fuzzer"); done
cmake --build "$build" -j"$jobs" --target "${build_targets[@]}"

if [ "$mode" = merge ]; then
  for target in "${targets[@]}"; do
    kept=fuzz/corpus/$target
    merged="$build/merged/$target"
    rm -rf "$merged"
    mkdir -p "$merged" "$kept" "$build/corpus/$target"
    "$build/fuzz/tavik_${target}_fuzzer" -merge=1 -max_len="$(max_len "$target")" -rss_limit_mb=3072 \
      "$merged" "$kept" "$build/corpus/$target" </dev/null >"$build/merge-$target.log" 2>&1 ||
      { tail -n 30 "$build/merge-$target.log"; exit 1; }
    # Inputs that once found a fault stay under their names, whatever they reach.
    find "$kept" -maxdepth 1 -name 'regression-*' -exec cp {} "$merged"/ \;
    rm -rf "$kept"
    mv "$merged" "$kept"
    echo "== $target: $(ls "$kept" | wc -l) inputs, $(du -sk "$kept" | cut -f1) KB kept"
  done
  exit 0
fi

seconds=$mode
# Seeds: freshly generated ones (the generator follows the format) besides the kept corpus.
rm -rf "$build/seeds"
"$build/fuzz/tavik_make_seeds" "$build/seeds" >/dev/null

# libFuzzer's timeout counts wall-clock time, which a busy shared machine (or a process that is
# stopped for a while) stretches far beyond the work done; the checks bound each input's
# processor time themselves (tests/support/fuzz_checks.h), so the timeout only catches an input
# that never ends.
timeout=120

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts" "$build/seeds/$target"
  echo "== $target: fuzzing for $seconds s"
  log="$build/$target.log"
  if "$build/fuzz/tavik_${target}_fuzzer" "$corpus" "$build/seeds/$target" fuzz/corpus/"$target" \
      -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout="$timeout" -rss_limit_mb=3072 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" </dev/null >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb)' "$log" || true
    grep -E '^#[0-9]+ +DONE' "$log" | tail -n 1 || true
  else
    status=1
    echo "== $target FAILED; the end of its log ($log):"
    tail -n 60 "$log"
    ls -l "$artifacts"
  fi
done
exit $status
