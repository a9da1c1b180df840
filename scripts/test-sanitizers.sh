#!/usr/bin/env bash
# Runs the plugin's, the test helpers', the simulated host's and (where present) the
# settings panel's test programs again, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer. scripts/test.sh calls it after
# setup. The service and the simulator are not built here, which keeps two extra builds
# affordable on a small machine.
#
#   bash scripts/test-sanitizers.sh [address|thread]...   (both when none is named)
#
# QUILLFRAME_SANITIZER_BUILD_PREFIX picks the build folders (default build-sanitize,
# giving build-sanitize-address and build-sanitize-thread).
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${QUILLFRAME_SANITIZER_BUILD_PREFIX:-build-sanitize}
programs=(quillframe_tests testsupport_test simhost_test)
sanitizers=("$@")
if [ ${#sanitizers[@]} -eq 0 ]; then
  sanitizers=(address thread)
fi

# Every report fails the run. The one suppression covers the prebuilt, uninstrumented
# HTTP library of the test servers (scripts/tsan.supp says why); none touches our code.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp

for sanitizer in "${sanitizers[@]}"; do
  dir="$prefix-$sanitizer"
  echo "== $sanitizer: configuring $dir"
  # -O1 keeps the sanitized programs quick without making them slow to build.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 \
    -DQUILLFRAME_SANITIZE="$sanitizer" -DQUILLFRAME_BUILD_SERVICE=OFF >/dev/null
  # The settings panel's tests join where the tree has them: the GUI thread shares the
  # platform flags with the download worker.
  run=("${programs[@]}")
  if cmake --build "$dir" --target help | grep -q '^gui_test:'; then
    run+=(gui_test)
  fi
  cmake --build "$dir" -j 2 --target "${run[@]}"
  for program in "${run[@]}"; do
    echo "== $sanitizer: $program"
    "$dir/bin/$program" --gtest_brief=1
  done
done
