#!/usr/bin/env bash
# Builds one program and its sample data (nothing else), then starts it on them.
# Usage: tools/run.sh soundcat|lumaset
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
prog=${1:-soundcat}
case $prog in
  soundcat) targets=(soundcat paradox_sample) ;;
  lumaset) targets=(lumaset lumaset_sample) ;;
  *) echo "usage: tools/run.sh soundcat|lumaset" >&2; exit 2 ;;
esac
# Configured once; after that the build itself configures again when a
# CMakeLists.txt changes.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target "${targets[@]}"
# soundcat's sound server: the one PULSE_SERVER names, else the desktop's own
# (what pactl finds), else a private one with a silent sink, which an earlier
# run may have started already; start-audio.sh says which. lumaset plays
# nothing.
if [ "$prog" = soundcat ] && [ -z "${PULSE_SERVER:-}" ] && ! pactl info >/dev/null 2>&1; then
  PULSE_SERVER=$(bash tools/start-audio.sh --say)
  export PULSE_SERVER
fi
exec build/sample/run-$prog
