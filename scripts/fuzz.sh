#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with Clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on every object) and runs each for a bounded time, starting
# from its seed corpus in fuzz/corpus/<target>/. scripts/test.sh calls it after setup.
# A crash, a leak, a sanitizer report or a broken promise fails the run and leaves the
# input in <build>/artifacts/; turn it into a fixed bug and a case in fuzz/corpus/.
#
#   bash scripts/fuzz.sh [target]...          (every target when none is named)
#
# QUILLFRAME_FUZZ_SECONDS: time per target (default 20).
# QUILLFRAME_FUZZ_BUILD_DIR: the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QUILLFRAME_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${QUILLFRAME_FUZZ_SECONDS:-20}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(settings_fuzz cache_index_fuzz layout_fuzz picture_address_fuzz sorted_ids_fuzz
           service_image_fuzz service_upload_fuzz)
fi

instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$instrument" -DCMAKE_CXX_FLAGS="$instrument" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DQUILLFRAME_FUZZ=ON -DQUILLFRAME_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  seeds="fuzz/corpus/$target"
  found="$build/found/$target"  # what this run adds; the seeds stay as they are
  mkdir -p "$found"
  echo "== $target: ${seconds}s from $(find "$seeds" -type f | wc -l) seeds"
  "$build/bin/$target" "$found" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" 2>"$build/$target.log" || {
    tail -n 60 "$build/$target.log"
    echo "== $target: FAILED; the input is in $build/artifacts/" >&2
    exit 1
  }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
  echo "== $target: $runs inputs, no finding"
done
