#!/usr/bin/env bash
# The Windows half of the test command (called by scripts/test.sh): cross-builds the
# module, the host simulator and the tests with MinGW-w64 into build-win/ and runs them
# under Wine, including real HTTPS through Wine's WinINet to servers on loopback.
#
# For the length of the run, the HTTPS front's throwaway certificate is trusted by the
# system (Wine's WinINet trusts the system's store); it is removed again however the run
# ends. Prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
started=$(date +%s)

build_dir=${QUILLFRAME_WINDOWS_BUILD_DIR:-build-win}
helper_dir=${QUILLFRAME_WINDOWS_HELPER_DIR:-build-linux-win-helper}

bash win/setup.sh

# --- build: the Windows programs, and the Linux TLS front they are tested through ---
cmake -S win -B "$build_dir" -G Ninja --toolchain "$repo/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j2
cmake -S win/tls-front -B "$helper_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$helper_dir" -j2
built=$(date +%s)

# --- run-time state, all of it undone on exit ---
work=$(mktemp -d)
trusted=/usr/local/share/ca-certificates/quillframe-windows-tests-$$.crt
front_pid=""
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  if [ -n "$front_pid" ]; then
    kill "$front_pid" 2>/dev/null || true
    wait "$front_pid" 2>/dev/null || true
  fi
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  if [ -f "$trusted" ]; then
    rm -f "$trusted"
    # --fresh: a plain update leaves the removed certificate's links behind, dangling.
    update-ca-certificates --fresh >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -config win/test-certificate.cnf -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cp "$work/cert.pem" "$trusted"
update-ca-certificates >/dev/null 2>&1  # it warns about the bundle file it skips

# A fresh prefix, headless: Wine's null display driver gives real windows without a screen.
# The desktop process that wineboot started knows no driver, so everything is stopped once
# the driver is chosen; then one persistent server serves every test program, rather than
# one started for each.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
/usr/lib/wine/wineserver -k
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -p
# The first program after a server start sets the session up, which takes seconds; ctest
# gives a program only a few to list its tests.
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1

"$helper_dir/quillframe-tls-front" "$work/cert.pem" "$work/key.pem" "$work/front-port" &
front_pid=$!
for _ in $(seq 100); do
  [ -f "$work/front-port" ] && break
  sleep 0.1
done
if [ ! -f "$work/front-port" ]; then
  echo "test-windows.sh: quillframe-tls-front did not start" >&2
  exit 1
fi
export QUILLFRAME_TLS_FRONT="127.0.0.1:$(cat "$work/front-port")"
export QUILLFRAME_TLS_FRONT_CA="$work/cert.pem"

# --- the tests, each a Windows program under Wine ---
status=0
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 || status=$?
finished=$(date +%s)
echo "test-windows.sh: build $((built - started)) s, tests $((finished - built)) s, total $((finished - started)) s"
exit "$status"
