#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${QUILLFRAME_BUILD_DIR:-build}
ctest --test-dir "$build_dir" --output-on-failure --timeout 300
