#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need on Debian 12, on top of
# scripts/setup.sh (which must have run: it enables Debian's source archive), and fetches
# the header-only form of cpp-httplib that the Windows tests compile in (Debian's binary
# package ships a header split off from a Linux library).
# Safe to run again: apt-get skips what is installed; the source is fetched only when
# missing or of another version.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64
  googletest libfmt-dev nlohmann-json3-dev libstb-dev libcpp-httplib-dev
  ca-certificates openssl dpkg-dev
)
httplib_target=/usr/local/src/quillframe/cpp-httplib
# shellcheck source=../scripts/debian-source.sh
. "$(cd "$(dirname "$0")/.." && pwd)/scripts/debian-source.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "win/setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

install_packages() {
  local missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The same version as the Linux library, so both sides of the tests speak one httplib.
fetch_httplib_source() {
  fetch_debian_source libcpp-httplib-dev cpp-httplib "$httplib_target" httplib.h
}

install_packages
fetch_httplib_source
