#!/usr/bin/env bash
# Runs the picture service for a local demo: https://127.0.0.1:8443, a throwaway
# certificate, and an SQLite store in the given folder.
#
#   service/run-local.sh DIR [more quillframe-service options]
#
# Prints QUILLFRAME_CA_FILE=... (the authority to trust) before the service starts; the
# file exists once the service logs "listening on". Uploads are shown at once (open mode):
# on one's own machine there is no one else to impersonate. The service replaces this
# script's process, so SIGTERM to the printed PID stops it after the requests in flight.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 DIR [quillframe-service options]" >&2
  exit 2
fi
dir=$1
shift
repo=$(cd "$(dirname "$0")/.." && pwd)
binary=${QUILLFRAME_SERVICE_BINARY:-$repo/${QUILLFRAME_BUILD_DIR:-build}/bin/quillframe-service}
if [ ! -x "$binary" ]; then
  echo "run-local.sh: $binary is not built yet (bash scripts/build.sh)" >&2
  exit 1
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
echo "QUILLFRAME_CA_FILE=$dir/quillframe-ca.pem"
echo "PID=$$"
exec "$binary" --listen 127.0.0.1:8443 --store "sqlite:$dir/pictures.sqlite3" \
  --ca-file "$dir/quillframe-ca.pem" --upload-mode open "$@"
