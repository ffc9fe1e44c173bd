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
  xvfb openbox xdotool
)
# One question to dpkg for all of them: what is installed, of those named.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
