#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Usage: tools/test.sh [build-dir] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
build=${1:-build}
shift || true
export PULSE_SERVER=$(bash tools/start-audio.sh)
export QT_QPA_PLATFORM=offscreen
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
