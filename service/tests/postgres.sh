#!/usr/bin/env bash
# A throwaway PostgreSQL server for the service's store tests, on loopback, in a folder
# of its own.
#
#   postgres.sh start DIR   initialises DIR, starts the server, prints its connection URI
#   postgres.sh stop DIR    stops it and removes DIR
#
# The tests read the URI from QUILLFRAME_TEST_POSTGRES_URL. PostgreSQL refuses to run as
# root, so as root the server runs as the postgres user that Debian's package creates.
set -euo pipefail

command=${1:-}
dir=${2:-}
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/pg_ctl" ]; then
  echo "postgres.sh: no PostgreSQL server found (Debian package postgresql; scripts/setup.sh installs it)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case "$command" in
start)
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$dir"
    if ! runuser -u postgres -- test -w "$dir"; then
      echo "postgres.sh: the postgres user cannot reach $dir (use a folder such as one from mktemp -d)" >&2
      exit 1
    fi
  fi
  as_owner "$bindir/initdb" -D "$dir/data" -U quillframe -A trust --no-sync >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    exit 1
  }
  # A free port is not known in advance: try a few at random until one starts.
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off" start >/dev/null 2>&1; then
      as_owner "$bindir/createdb" -h 127.0.0.1 -p "$port" -U quillframe quillframe
      echo "postgresql://quillframe@127.0.0.1:$port/quillframe"
      exit 0
    fi
  done
  echo "postgres.sh: the server did not start; its log follows" >&2
  cat "$dir/server.log" >&2 || true
  exit 1
  ;;
stop)
  if [ -d "$dir/data" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
