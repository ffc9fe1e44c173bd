#!/usr/bin/env bash
# What tools/start-audio.sh --say tells (tools/run.sh shows it): that it started
# a private sound server, then, called again, that it uses the one the first
# call started; without --say it tells nothing. The server is the test's own,
# in a folder of its own under the build folder, and ends with the test.
# Usage: start-audio-says.sh <source folder> <build folder>
set -uo pipefail
src=$1
dir=$2/start-audio-says.$$
sock=$dir/pulse/native
stop() {
  if [ -f "$dir/pulse/pid" ]; then
    pid=$(cat "$dir/pulse/pid")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$dir"
}
trap stop EXIT
failures=0
expect() {  # what, said, wanted
  if [ "$2" != "$3" ]; then
    echo "FAILED: $1: said \"$2\", wanted \"$3\"" >&2
    failures=$((failures + 1))
  fi
}
run() { XDG_RUNTIME_DIR=$dir bash "$src/tools/start-audio.sh" "$@" 2>&1 >/dev/null; }
expect "first call" "$(run --say)" "No sound server found: started a private one (unix:$sock) whose output is silent."
expect "second call" "$(run --say)" \
  "No sound server found: using the private one (unix:$sock) that an earlier run started, whose output is silent."
expect "without --say" "$(run)" ""
expect "the value printed" "$(XDG_RUNTIME_DIR=$dir bash "$src/tools/start-audio.sh" --say 2>/dev/null)" "unix:$sock"
exit $((failures > 0))
