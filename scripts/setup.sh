#!/usr/bin/env bash
# Installs every package that building and testing Quillframe needs on Debian 12.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  nlohmann-json3-dev libfmt-dev libimgui-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev libssl-dev libstb-dev libpng-dev
)

export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
