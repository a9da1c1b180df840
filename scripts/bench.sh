#!/usr/bin/env bash
# Runs every benchmark and prints one table: each figure, the floor or peer beside it,
# the ratio and the goal. See bench/README.md.
#
#   bash scripts/bench.sh              # set-up, build into build-bench/, run, print
#
# Environment:
#   QUILLFRAME_BENCH_BUILD_DIR   build folder (default build-bench)
#   QUILLFRAME_BENCH_SOURCE      checkout whose plugin and service are measured (default:
#                                this one; e.g. a `git worktree` of a commit to compare)
#   QUILLFRAME_BENCH_SETUP=0     skip scripts/setup-bench.sh (packages already installed)
#   QUILLFRAME_BENCH_SECONDS     wrk's duration per run (default 5)
#   QUILLFRAME_BENCH_OUT         folder that keeps the raw results (default: a temporary
#                                one, removed at the end)
#
# Every load goes to 127.0.0.1 only and is bounded in time; the service and nginx started
# here are stopped by their process ids on the way out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
build_dir=${QUILLFRAME_BENCH_BUILD_DIR:-$repo/build-bench}
source_dir=$(cd "${QUILLFRAME_BENCH_SOURCE:-$repo}" && pwd)
seconds=${QUILLFRAME_BENCH_SECONDS:-5}

if [ "${QUILLFRAME_BENCH_SETUP:-1}" != 0 ]; then
  bash scripts/setup-bench.sh
fi

# --- build: Release at -O2, two jobs at most ---------------------------------------------
cmake -S bench -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLFRAME_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$build_dir" -j2 --target quillframe-bench quillframe-bench-loopback quillframe-service

if [ -n "${QUILLFRAME_BENCH_OUT:-}" ]; then
  out=$QUILLFRAME_BENCH_OUT
  mkdir -p "$out"
else
  out=$(mktemp -d)
fi
chmod 755 "$out"  # nginx's workers read the pictures below it
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ -z "${QUILLFRAME_BENCH_OUT:-}" ]; then rm -rf "$out"; fi
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Waits (at most 10 s) until an HTTPS server answers on 127.0.0.1:$1.
wait_for() {
  for _ in $(seq 100); do
    if curl -sS --fail --cacert "$out/cert.pem" -o /dev/null "https://127.0.0.1:$1$2" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "bench.sh: nothing answers on 127.0.0.1:$1" >&2
  exit 1
}

# --- one certificate for the service and nginx: P-256, as the service's own ------------------
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  -keyout "$out/key.pem" -out "$out/cert.pem" 2>/dev/null
chmod 644 "$out/key.pem"

# --- the reference service on loopback (its access log to /dev/null) ----------------------
service_port=$(free_port)
"$build_dir/bin/quillframe-service" --listen "127.0.0.1:$service_port" --store "sqlite:$out/pictures.sqlite3" \
  --cert "$out/cert.pem" --key "$out/key.pem" --upload-mode closed >/dev/null 2>"$out/service.log" &
pids+=($!)
wait_for "$service_port" /offsets
export QUILLFRAME_SERVICE_HOST=127.0.0.1:$service_port
export QUILLFRAME_CA_FILE=$out/cert.pem

# --- 1 and 3: the drawable, the roster, the cache.json rewrite (no network) ---------------
echo "== plugin, game thread (NullHost)"
"$build_dir/quillframe-bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/plugin.json" --benchmark_out_format=json

# --- 2 and 4: pictures landing, time to pictures (the service above, curl) -----------------
echo "== plugin against the service on loopback"
"$build_dir/quillframe-bench-loopback" --benchmark_out="$out/loopback.json" --benchmark_out_format=json

# --- 5: the service next to nginx serving the same PNG files --------------------------------
mapfile -t addresses < <("$build_dir/quillframe-bench-loopback" --print-addresses)
mkdir -p "$out/www"
for address in "${addresses[@]}"; do
  mkdir -p "$out/www$(dirname "$address")"
  curl -sS --fail --cacert "$out/cert.pem" -o "$out/www$address" "https://127.0.0.1:$service_port$address"
done
chmod -R a+rX "$out/www"

nginx_port=$(free_port)
mkdir -p "$out/nginx"
cat > "$out/nginx/nginx.conf" <<EOF
# Same certificate and TLS floor as the service; the service's own defaults otherwise:
# workers for the two cores, replies read from the files.
worker_processes auto;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log /dev/null;
  sendfile on;
  client_body_temp_path $out/nginx/body;
  proxy_temp_path $out/nginx/proxy;
  fastcgi_temp_path $out/nginx/fastcgi;
  uwsgi_temp_path $out/nginx/uwsgi;
  scgi_temp_path $out/nginx/scgi;
  types { }
  default_type image/png;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $out/cert.pem;
    ssl_certificate_key $out/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $out/www;
  }
}
EOF
nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_for "$nginx_port" "${addresses[0]}"

echo "== service and nginx under wrk (${seconds}s per run)"
: > "$out/wrk.txt"
for connections in 1 16 64; do
  threads=$(( connections < 2 ? 1 : 2 ))
  for server in service nginx; do
    port=$service_port
    if [ "$server" = nginx ]; then port=$nginx_port; fi
    result=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 5s -s bench/pictures.lua \
      "https://127.0.0.1:$port" -- "${addresses[@]}")
    summary=$(grep '^wrk-summary' <<<"$result")
    echo "$server connections=$connections $summary" | tee -a "$out/wrk.txt"
  done
done

# --- the table ----------------------------------------------------------------------------
echo
python3 bench/report.py "$out/plugin.json" "$out/loopback.json" "$out/wrk.txt"
if [ -n "${QUILLFRAME_BENCH_OUT:-}" ]; then echo "raw results: $out"; fi
