#!/usr/bin/env bash
# Starts a private PulseAudio server with a null sink, so that playback really runs
# on a machine without a sound card, unless the one an earlier run started still
# answers. Prints the PULSE_SERVER value to use. With --say it also tells, on
# stderr, which of the two it did.
set -euo pipefail
say=false
[ "${1:-}" = --say ] && say=true
dir=${XDG_RUNTIME_DIR:-/tmp/clatterbox-pulse-$(id -u)}
mkdir -p "$dir"
export XDG_RUNTIME_DIR=$dir
sock=$dir/pulse/native
answers() { pactl --server="unix:$sock" info >/dev/null 2>&1; }
if answers; then
  if $say; then
    echo "No sound server found: using the private one (unix:$sock) that an earlier run started, whose output is silent." >&2
  fi
else
  pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false --disallow-exit \
    -n --load="module-native-protocol-unix socket=$sock auth-anonymous=1" \
    --load="module-null-sink sink_name=null" --log-target=stderr 2>/dev/null || true
  for _ in $(seq 50); do
    answers && break
    sleep 0.1
  done
  if ! $say; then
    :
  elif answers; then
    echo "No sound server found: started a private one (unix:$sock) whose output is silent." >&2
  else
    echo "No sound server found, and a private one could not be started: no sound will play." >&2
  fi
fi
echo "unix:$sock"
