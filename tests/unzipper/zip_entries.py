#!/usr/bin/env python3
"""Writes a ZIP archive with python's zipfile, entry by entry as given.

Usage: zip_entries.py OUT NAME[=TEXT] ...

A NAME ending in "/" is a folder entry; any other is a deflated file holding TEXT
(or its own name). Every entry is dated 2004-05-06 07:08:10.
"""
import sys
import zipfile


def main():
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
        for arg in sys.argv[2:]:
            name, _, text = arg.partition("=")
            info = zipfile.ZipInfo(name, (2004, 5, 6, 7, 8, 10))
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, (text or name).encode())


if __name__ == "__main__":
    main()
