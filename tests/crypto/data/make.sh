#!/usr/bin/env bash
# Made these archives once, with Info-ZIP zip and 7-Zip's own (random)
# encryption headers; they are kept as they came out, so that every run sees
# the same headers. payload.bin is the test's Sample(500, 7).
# Usage: make.sh (in this folder)
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/payload.bin" <<'PY'
import sys
seed, out = 7, bytearray()
for _ in range(500):
    seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
    out.append((seed >> 23) & 0xFF)
open(sys.argv[1], "wb").write(out)
PY
here=$(pwd)
touch -d '2004-05-06 07:08:10' "$work/payload.bin"
(cd "$work" && rm -f "$here/iz.zip" "$here/sz.zip" &&
  zip -q -X -0 -P 'Open Sesame!' "$here/iz.zip" payload.bin &&
  zip -q -X -0 -P 'Open Sesame!' - payload.bin > "$here/pipe.zip" &&
  7zz a -bso0 -bsp0 -tzip -mx0 -mem=ZipCrypto '-pOpen Sesame!' "$here/sz.zip" payload.bin)
