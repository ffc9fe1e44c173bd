#!/usr/bin/env bash
# Builds the programs and the sample data, then starts one of them on it.
# Usage: tools/run.sh soundcat|lumaset
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
prog=${1:-soundcat}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
[ -n "${PULSE_SERVER:-}" ] || pactl info >/dev/null 2>&1 || export PULSE_SERVER=$(bash tools/start-audio.sh)
exec build/sample/run-$prog
