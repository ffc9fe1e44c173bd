#!/usr/bin/env python3
"""Makes ZIP archives with independent tools for the unzipper tests.

Usage: make_archives.py OUTDIR

Each archive's entries are listed in OUTDIR/manifest.txt, one line an entry:
"<archive> <password or -> <stored name> <expected file> <Y> <M> <D> <h> <m> <s>",
where the expected file holds what `unzip -p` gives for the entry and the date is
the entry's DOS date and time.
"""
import os
import random
import shutil
import subprocess
import sys
import zipfile

# The traditional encryption, with seeded headers: the archivers' own random ones
# would let a wrong password pass the one-byte check in some builds and not others.
ENCRYPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "zip-encrypt.py")


def run(args, cwd, **kw):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def main():
    out = os.path.abspath(sys.argv[1])
    if os.path.isdir(out):
        shutil.rmtree(out)
    src = os.path.join(out, "src")
    os.makedirs(os.path.join(src, "setup", "docs"))
    rnd = random.Random(107)
    words = "screen saver install setup folder entry archive snug nook the of and".split()
    files = {
        "readme.txt": " ".join(rnd.choice(words) for _ in range(30000)).encode(),
        "setup/setup.exe": bytes(rnd.getrandbits(8) for _ in range(60000)) + b"MZ" * 20000,
        "setup/docs/read.txt": b"read me\r\n" * 500,
        "empty.dat": b"",
    }
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(src, name), (1700000000, 1700000000 - rnd.randint(0, 10**8)))
    names = list(files)
    arch = os.path.join(out, "archives")
    os.makedirs(arch)
    made = []  # (archive file, password, [disk files])

    def encrypt(name, password):
        run([sys.executable, ENCRYPT, os.path.join(arch, name), password], arch)

    def infozip(name, opts, password=None, inputs=None):
        run(["zip", "-q", "-X"] + opts + [os.path.join(arch, name)] + (inputs or names), src)
        if password:
            encrypt(name, password)
        made.append((name, password))

    infozip("iz-stored.zip", ["-0"])
    for level in range(1, 10):
        infozip(f"iz-deflate{level}.zip", [f"-{level}"])
    infozip("iz-password.zip", [], "quetzal\\")
    infozip("iz-folders.zip", ["-r"], inputs=["setup", "readme.txt"])
    with open(os.path.join(arch, "iz-descriptors.zip"), "wb") as f:  # written to a pipe: data descriptors
        subprocess.run(["zip", "-q", "-X", "-"] + names, cwd=src, check=True, stdout=f)
    made.append(("iz-descriptors.zip", None))
    with open(os.path.join(arch, "iz-descriptors-password.zip"), "wb") as f:
        subprocess.run(["zip", "-q", "-X", "-"] + names, cwd=src, check=True, stdout=f)
    encrypt("iz-descriptors-password.zip", "pw")
    made.append(("iz-descriptors-password.zip", "pw"))
    run(["zip", "-q", "-X", "-z", os.path.join(arch, "iz-comment.zip")] + names, src, input=b"An archive comment\n")
    made.append(("iz-comment.zip", None))
    # Self-extracting: a program stub in front, offsets adjusted by zip -A.
    run(["zip", "-q", "-X", os.path.join(arch, "sfx.zip")] + names, src)
    with open(os.path.join(arch, "iz-sfx.exe"), "wb") as f:
        f.write(b"MZ" + bytes(rnd.getrandbits(8) for _ in range(6000)))
        f.write(open(os.path.join(arch, "sfx.zip"), "rb").read())
    os.remove(os.path.join(arch, "sfx.zip"))
    run(["zip", "-q", "-A", os.path.join(arch, "iz-sfx.exe")], src)
    made.append(("iz-sfx.exe", None))
    # A split set (parts .z01, ... beside the last one) and the same set joined.
    run(["zip", "-q", "-X", "-s", "64k", os.path.join(arch, "iz-split.zip")] + names, src)
    made.append(("iz-split.zip", None))
    run(["zip", "-q", "-s", "0", os.path.join(arch, "iz-split.zip"), "--out", os.path.join(arch, "iz-joined.zip")], src)
    made.append(("iz-joined.zip", None))
    run(["7zz", "a", "-tzip", "-mm=Deflate", "-mx=7", os.path.join(arch, "7z-deflate.zip")] + names, src)
    made.append(("7z-deflate.zip", None))
    shutil.copy(os.path.join(arch, "7z-deflate.zip"), os.path.join(arch, "7z-zipcrypto.zip"))
    encrypt("7z-zipcrypto.zip", "quetzal")
    made.append(("7z-zipcrypto.zip", "quetzal"))
    for method, tag in ((zipfile.ZIP_DEFLATED, "deflated"), (zipfile.ZIP_STORED, "stored")):
        with zipfile.ZipFile(os.path.join(arch, f"py-{tag}.zip"), "w", method) as z:
            for name in names:
                z.write(os.path.join(src, name), name)
        made.append((f"py-{tag}.zip", None))

    # One entry under a 24-character placeholder name, for the tests to patch.
    with zipfile.ZipFile(os.path.join(arch, "names.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("PLACEHOLDERNAME-0123.txt", (2020, 5, 6, 7, 8, 10)), b"hostile name\n" * 50)

    expected = os.path.join(out, "expected")
    os.makedirs(expected)
    lines = []
    for n, (archive, password) in enumerate(made):
        path = os.path.join(arch, archive)
        listing = os.path.join(arch, "iz-joined.zip") if archive == "iz-split.zip" else path
        with zipfile.ZipFile(listing) as z:
            infos = z.infolist()
        for k, info in enumerate(infos):
            if info.filename.endswith("/"):
                continue
            want = os.path.join(expected, f"{n}-{k}")
            cmd = ["unzip", "-p"] + (["-P", password] if password else []) + [listing, info.filename]
            with open(want, "wb") as f:
                subprocess.run(cmd, check=True, stdout=f)
            y, mo, d, h, mi, s = info.date_time
            lines.append(f"{archive} {password or '-'} {info.filename} {want} {y} {mo} {d} {h} {mi} {s}")
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
