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
  local version stamp work
  version=$(dpkg-query -W -f='${source:Version}' libcpp-httplib-dev)
  stamp="$httplib_target/.debian-version"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && [ -f "$httplib_target/httplib.h" ]; then
    return
  fi
  work=$(mktemp -d)
  if id _apt >/dev/null 2>&1; then chown _apt "$work"; fi  # apt downloads as _apt when it can
  (cd "$work" && apt-get source -qq "cpp-httplib=$version" >/dev/null)
  rm -rf "$httplib_target"
  mkdir -p "$(dirname "$httplib_target")"
  mv "$work"/cpp-httplib-*/ "$httplib_target"
  echo "$version" > "$stamp"
  rm -rf "$work"
}

install_packages
fetch_httplib_source
