#!/usr/bin/env bash
# Installs every package that building and testing Quillframe needs on Debian 12, and
# fetches Debian's Dear ImGui sources into third_party/imgui-src (git-ignored).
# Safe to run again: apt-get skips what is already installed, and the sources are
# fetched only when missing or of another version.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=debian-source.sh
. "$repo/scripts/debian-source.sh"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  nlohmann-json3-dev libfmt-dev libimgui-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev libssl-dev libstb-dev libpng-dev
  dpkg-dev xz-utils g++-mingw-w64-x86-64-posix
  # the picture service (service/): its stores, and the PostgreSQL server its tests start
  libsqlite3-dev libpq-dev zlib1g-dev postgresql
  # fuzzing (scripts/fuzz.sh): Clang, and libFuzzer with the sanitizer runtimes, which
  # clang-14 only recommends
  clang-14 libclang-rt-14-dev
)

export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

# `apt-get source` needs the source archive, which a fresh Debian image leaves out.
# Mirror the Debian entries that are configured for binaries.
enable_source_archive() {
  if grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/quillframe-deb-src.sources
  else
    grep -hsE '^[[:space:]]*deb[[:space:]].*debian' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
      | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' > /etc/apt/sources.list.d/quillframe-deb-src.list
  fi
}

# The module and our hosts build Dear ImGui from source (with the test-engine hooks), at
# exactly the version of Debian's binary package.
fetch_imgui_source() {
  fetch_debian_source libimgui-dev imgui "$repo/third_party/imgui-src" imgui.cpp
}

enable_source_archive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
fetch_imgui_source
