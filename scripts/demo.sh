#!/usr/bin/env bash
# The demo, in one command on a fresh Debian 12 machine (as root): installs what the
# build needs, builds, starts the picture service on loopback, plays the demo match
# (sim/scenarios/demo.json) through the host simulator and stops the service again.
#
# Output: demo-output/ (or $QUILLFRAME_DEMO_OUTPUT), emptied first:
#   trace.jsonl   everything the plugin did, one JSON object a line
#   frames/       every traced frame as a PNG: the scoreboard with the pictures, the settings page
#   service/      the service's certificate authority and store; service.log its output
#
# The reference service (service/) is used when the build made it; otherwise, or with
# QUILLFRAME_DEMO_SERVICE=stand-in, the scenario tests' stand-in picture server.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build_dir=${QUILLFRAME_BUILD_DIR:-build}
out=${QUILLFRAME_DEMO_OUTPUT:-$repo/demo-output}

bash scripts/setup.sh
QUILLFRAME_BUILD_DIR=$build_dir bash scripts/build.sh

rm -rf "$out"
mkdir -p "$out/frames" "$out/service"
out=$(cd "$out" && pwd)

service_pid=
stop_service() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid"
    wait "$service_pid" || true
  fi
}
trap stop_service EXIT

# Waits up to 30 s for a line matching $2 in file $1, then prints the first match.
wait_for_line() {
  for _ in $(seq 300); do
    if grep -m1 -E "$2" "$1" 2>/dev/null; then return 0; fi
    if ! kill -0 "$service_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "demo.sh: the picture service did not start; see $out/service.log" >&2
  exit 1
}

if [ "${QUILLFRAME_DEMO_SERVICE:-reference}" != stand-in ] && [ -x "$build_dir/bin/quillframe-service" ]; then
  # Port 0: any free port, read back from the service's "listening on" line.
  QUILLFRAME_BUILD_DIR=$build_dir service/run-local.sh "$out/service" --listen 127.0.0.1:0 \
    >"$out/service.log" 2>&1 &
  service_pid=$!
  listening=$(wait_for_line "$out/service.log" 'listening on https://127\.0\.0\.1:[0-9]+')
  address=$(sed -E 's#.*https://(127\.0\.0\.1:[0-9]+).*#\1#' <<<"$listening")
  ca_file=$out/service/quillframe-ca.pem
  echo "demo.sh: reference picture service on https://$address"
else
  "$build_dir/bin/quillframe-demo-server" "$out/service/ca.pem" "$out/service/address" >"$out/service.log" 2>&1 &
  service_pid=$!
  wait_for_line "$out/service.log" 'pictures on https://' >/dev/null
  address=$(cat "$out/service/address")
  ca_file=$out/service/ca.pem
  echo "demo.sh: stand-in picture server on https://$address"
fi

QUILLFRAME_SERVICE_HOST=$address QUILLFRAME_CA_FILE=$ca_file \
  "$build_dir/bin/quillframe-host" run sim/scenarios/demo.json --trace "$out/trace.jsonl" --png "$out/frames"

stop_service
echo "demo.sh: the demo match is in $out"
echo "  trace:  $out/trace.jsonl ($(wc -l <"$out/trace.jsonl") lines)"
echo "  frames: $out/frames ($(find "$out/frames" -name '*.png' | wc -l) PNG pictures)"
