#!/usr/bin/env bash
# Made these archives once, with Info-ZIP zip and 7-Zip, each encrypting with
# its own (random) encryption headers; they are kept as they came out, so that
# every run sees the same headers. The password is "secret". The files in them
# are what the tests' peerPayload() gives:
#   one.txt    peerText(3000, 1)
#   two.bin    peerNoise(3000, 2)
#   three.txt  peerText(6000, 3)
# iz-password.zip  zip -X -P: deflated, data descriptors, check bytes from the times
# iz-pipe.zip      two.bin alone through a pipe (its entry is "-", dated when made)
# sz-zipcrypto.zip 7zz -mem=ZipCrypto: deflated, check bytes from the CRCs
# Usage: make.sh (in this folder)
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import os, sys
WORDS = ["sound ", "saver ", "lumen ", "quill ", "ZIP ", "\n", "archive ", "0123 "]
def step(x):
    return (x * 1103515245 + 12345) & 0xFFFFFFFF
def text(n, x):
    out = ""
    while len(out) < n:
        x = step(x)
        out += WORDS[(x >> 16) % 8]
    return out[:n].encode()
def noise(n, x):
    out = bytearray()
    for _ in range(n):
        x = step(x)
        out.append((x >> 23) & 0xFF)
    return bytes(out)
for name, data in (("one.txt", text(3000, 1)), ("two.bin", noise(3000, 2)), ("three.txt", text(6000, 3))):
    open(os.path.join(sys.argv[1], name), "wb").write(data)
PY
here=$(pwd)
touch -d '2004-05-06 07:08:10' "$work"/*
rm -f "$here"/iz-password.zip "$here"/iz-pipe.zip "$here"/sz-zipcrypto.zip
(cd "$work" &&
  zip -q -X -P secret "$here/iz-password.zip" one.txt two.bin three.txt &&
  cat two.bin | zip -q -fz- -P secret - - > "$here/iz-pipe.zip" &&
  7zz a -bso0 -bsp0 -tzip -mem=ZipCrypto -psecret "$here/sz-zipcrypto.zip" one.txt two.bin three.txt)
