#!/usr/bin/env bash
# Starts a private PulseAudio server with a null sink, so that playback really runs
# on a machine without a sound card. Prints the PULSE_SERVER value to use.
set -euo pipefail
dir=${XDG_RUNTIME_DIR:-/tmp/clatterbox-pulse-$(id -u)}
mkdir -p "$dir"
export XDG_RUNTIME_DIR=$dir
sock=$dir/pulse/native
if ! pactl --server="unix:$sock" info >/dev/null 2>&1; then
  pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false --disallow-exit \
    -n --load="module-native-protocol-unix socket=$sock auth-anonymous=1" \
    --load="module-null-sink sink_name=null" --log-target=stderr 2>/dev/null || true
  for _ in $(seq 50); do
    pactl --server="unix:$sock" info >/dev/null 2>&1 && break
    sleep 0.1
  done
fi
echo "unix:$sock"
