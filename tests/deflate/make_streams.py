#!/usr/bin/env python3
"""Makes raw deflate streams with independent encoders for the decoder tests.

Usage: make_streams.py OUTDIR

Writes, for every case, OUTDIR/<name>.deflate (the raw deflate stream) and
OUTDIR/<name>.raw (the bytes it must decode to), and lists the cases in
OUTDIR/manifest.txt as "<name> <deflate file> <raw file>" lines. Encoders:
python3's zlib with every strategy, level and flush, Info-ZIP zip -0 to -9,
and 7-Zip's own deflate encoder (the last two only where the tools exist).
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


def corpus():
    rnd = random.Random(1951)
    words = ("deflate window match literal length distance block stored fixed dynamic huffman "
             "code tree symbol bit byte stream archive entry folder header the of and a to in is "
             "that for it with as was on be at by this had not are but from or have an they which").split()
    text = []
    size = 0
    while size < 300000:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 14)))
        line = line.capitalize() + (".\n" if rnd.random() < 0.7 else ",\n")
        text.append(line)
        size += len(line)
    text = "".join(text).encode()

    # Records with small integers, counters and repeated tags: binary but structured.
    binary = bytearray()
    for i in range(24000):
        binary += struct.pack("<IHhBB4s", i * 7, rnd.randint(0, 600), rnd.randint(-50, 50), i & 0xFF,
                              rnd.choice((0, 1, 2, 255)), rnd.choice((b"WAVE", b"fmt ", b"data", b"LIST")))
    noise = bytes(rnd.getrandbits(8) for _ in range(140000))  # stands for already-compressed data
    runs = bytearray()
    while len(runs) < 260000:
        runs += bytes([rnd.getrandbits(8)]) * rnd.choice((1, 3, 258, 259, 1000, 40000))
        runs += bytes(rnd.randrange(3) for _ in range(rnd.randint(0, 20)))
    mixed = text[:60000] + noise[:30000] + bytes(runs[:60000]) + bytes(binary[:60000])
    return {
        "text": text,
        "binary": bytes(binary),
        "noise": noise,
        "runs": bytes(runs),
        "mixed": mixed,
        "tiny": b"a",
        "empty": b"",
        "exact32k": bytes(rnd.getrandbits(4) for _ in range(32768)),
    }


def zlib_stream(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=-15, mem=8, flush=None, step=10007):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)
    if flush is None:
        return c.compress(data) + c.flush()
    out = []
    for i in range(0, len(data), step):
        out.append(c.compress(data[i:i + step]))
        out.append(c.flush(flush))
    out.append(c.flush())
    return b"".join(out)


def local_entry_data(zip_bytes):
    """The compressed data of the first entry of a zip file, from its local header."""
    sig, _ver, flags, method, _t, _d, _crc, csize, _usize, nlen, xlen = struct.unpack_from("<IHHHHHIIIHH", zip_bytes, 0)
    assert sig == 0x04034B50, "not a local header"
    start = 30 + nlen + xlen
    if flags & 8 or csize == 0xFFFFFFFF:
        # Sizes after the data: take them from the central directory.
        cd = zip_bytes.rfind(b"PK\x01\x02")
        csize = struct.unpack_from("<I", zip_bytes, cd + 20)[0]
    return method, zip_bytes[start:start + csize]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    cases = []

    def add(name, raw, stream):
        with open(os.path.join(out_dir, name + ".deflate"), "wb") as f:
            f.write(stream)
        with open(os.path.join(out_dir, name + ".raw"), "wb") as f:
            f.write(raw)
        cases.append(name)

    data = corpus()
    strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED, "fixed": zlib.Z_FIXED,
                  "rle": zlib.Z_RLE, "huffman": zlib.Z_HUFFMAN_ONLY}
    for dname, raw in data.items():
        for level in (0, 1, 6, 9):
            add(f"zlib-{dname}-l{level}", raw, zlib_stream(raw, level))
        for sname, strategy in strategies.items():
            if sname != "default":
                add(f"zlib-{dname}-{sname}", raw, zlib_stream(raw, 6, strategy))
        if len(raw) > 1000:
            add(f"zlib-{dname}-sync", raw, zlib_stream(raw, 6, flush=zlib.Z_SYNC_FLUSH))
            add(f"zlib-{dname}-partial", raw, zlib_stream(raw, 6, flush=zlib.Z_PARTIAL_FLUSH))
            add(f"zlib-{dname}-full", raw, zlib_stream(raw, 6, flush=zlib.Z_FULL_FLUSH))
            add(f"zlib-{dname}-block-fixed", raw, zlib_stream(raw, 1, zlib.Z_FIXED, flush=zlib.Z_BLOCK, step=999))
            add(f"zlib-{dname}-w9-m1", raw, zlib_stream(raw, 9, wbits=-9, mem=1))
    # Many tiny sync-flushed pieces: empty stored blocks between short fixed blocks.
    small = data["text"][:20000]
    add("zlib-text-sync-tiny-steps", small, zlib_stream(small, 9, flush=zlib.Z_SYNC_FLUSH, step=7))
    add("zlib-text-partial-tiny-steps", small, zlib_stream(small, 9, flush=zlib.Z_PARTIAL_FLUSH, step=5))
    # Junk after the final block is ignored.
    add("zlib-text-trailing-junk", small, zlib_stream(small, 6) + b"\xff\x00junk after the end")

    tmp = tempfile.mkdtemp()
    try:
        for dname in ("text", "binary", "runs", "mixed", "noise"):
            src = os.path.join(tmp, dname + ".dat")
            with open(src, "wb") as f:
                f.write(data[dname])
            if shutil.which("zip"):
                for level in range(0, 10):
                    zpath = os.path.join(tmp, f"z{level}.zip")
                    if os.path.exists(zpath):
                        os.remove(zpath)
                    subprocess.run(["zip", "-q", "-X", "-j", f"-{level}", zpath, src], check=True)
                    method, stream = local_entry_data(open(zpath, "rb").read())
                    if method == 8:
                        add(f"infozip-{dname}-l{level}", data[dname], stream)
            if shutil.which("7zz"):
                for level in (1, 5, 9):
                    zpath = os.path.join(tmp, f"s{level}.zip")
                    if os.path.exists(zpath):
                        os.remove(zpath)
                    subprocess.run(["7zz", "a", "-bso0", "-bsp0", "-tzip", "-mm=Deflate", f"-mx={level}", "-mmt=1", zpath, src],
                                   check=True)
                    method, stream = local_entry_data(open(zpath, "rb").read())
                    if method == 8:
                        add(f"7zip-{dname}-x{level}", data[dname], stream)
    finally:
        shutil.rmtree(tmp)

    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        for name in cases:
            f.write(f"{name} {name}.deflate {name}.raw\n")


if __name__ == "__main__":
    main()
