#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a fresh Debian 12.
set -euo pipefail
packages=(
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev googletest libbenchmark-dev
  qt6-base-dev qt6-multimedia-dev libqt6multimedia6 qt6-qpa-plugins libgl-dev fonts-dejavu-core
  gstreamer1.0-plugins-base pulseaudio pulseaudio-utils
  python3 zlib1g-dev libdeflate-dev libsqlite3-dev sqlite3 pxlib-dev
  zip unzip 7zip libarchive-tools clamav-testfiles
  time
  fonts-liberation2
  xvfb
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
