#!/usr/bin/env bash
# Installs what the benchmarks need on top of scripts/setup.sh: Google Benchmark, the load
# generator and the web server the picture service is compared with, and the profilers.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  libbenchmark-dev   # bench/*: Google Benchmark
  wrk                # the service's throughput, HTTPS keep-alive load on loopback
  nginx              # the peer that serves the same PNG files with the same TLS settings
  curl               # the time-to-pictures floor: one fresh HTTPS session per picture
  openssl            # one certificate shared by the service and nginx
  valgrind           # callgrind, where a goal is missed
  linux-perf         # perf stat / perf record, where the kernel allows them
  hyperfine          # ad-hoc comparisons of whole commands
  python3            # scripts/bench.sh reads the benchmarks' JSON and prints the table
)

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-bench.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

bash "$repo/scripts/setup.sh"
had_nginx=$(dpkg-query -W -f='${Status}' nginx 2>/dev/null | grep -c "ok installed" || true)
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null

# A first install of nginx may start Debian's default site on port 80. The benchmarks run
# their own instance on a loopback port, so stop the one this install started.
if [ "$had_nginx" = 0 ] && [ -f /run/nginx.pid ]; then
  kill "$(cat /run/nginx.pid)" 2>/dev/null || true
fi
