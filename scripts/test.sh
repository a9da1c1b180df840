#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${QUILLFRAME_BUILD_DIR:-build}

# --- reliability: the plugin's tests under ASan+UBSan and TSan, then bounded fuzzing ---
bash scripts/test-sanitizers.sh
bash scripts/fuzz.sh
# --- end reliability ---

# --- picture service: a throwaway PostgreSQL server on loopback for its store tests ---
pg_dir=$(mktemp -d)
trap 'bash service/tests/postgres.sh stop "$pg_dir"' EXIT
QUILLFRAME_TEST_POSTGRES_URL=$(bash service/tests/postgres.sh start "$pg_dir")
export QUILLFRAME_TEST_POSTGRES_URL
# --- end picture service ---

ctest --test-dir "$build_dir" --output-on-failure --timeout 300

# --- Windows build: cross-built with MinGW-w64, tested under Wine (win/README.md) ---
bash scripts/test-windows.sh
# --- end Windows build ---
