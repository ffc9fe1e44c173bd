#!/usr/bin/env python3
"""Prints the header fields of ZIP archives as python's zipfile lays them out.

Usage: zip_fields.py BASE [ARCHIVE ...]

The records are found in BASE, an archive zipfile reads whole; the same places
are then read in each ARCHIVE (BASE with bytes patched), so that a field that
breaks the archive is still shown. For BASE and each ARCHIVE: a line "== NAME",
then one line "RECORD.FIELD=VALUE" a field, where RECORD is "eocd" (the end
record), "cdN" (the N-th central header) or "lhN" (its local header), FIELD is
zipfile's own name of the field (its _ECD_, _CD_ and _FH_ indexes, lower case)
and VALUE a number, or the bytes in hex for a signature.
"""
import struct
import sys
import zipfile


def names(prefix, count):
    table = {getattr(zipfile, n): n[len(prefix):].lower() for n in dir(zipfile) if n.startswith(prefix)}
    return [table[i] for i in range(count)]


RECORDS = {
    "eocd": (zipfile.structEndArchive, names("_ECD_", len(struct.unpack(zipfile.structEndArchive, bytes(22))))),
    "cd": (zipfile.structCentralDir, names("_CD_", len(struct.unpack(zipfile.structCentralDir, bytes(46))))),
    "lh": (zipfile.structFileHeader, names("_FH_", len(struct.unpack(zipfile.structFileHeader, bytes(30))))),
}


def places(base):
    """(record name, kind, offset) of every record of the base archive."""
    with open(base, "rb") as f:
        end = zipfile._EndRecData(f)
        data = f.seek(0) or f.read()
    with zipfile.ZipFile(base) as z:
        count = len(z.infolist())
        at = z.start_dir
    found = [("eocd", "eocd", end[zipfile._ECD_LOCATION])]
    for n in range(count):
        cd = struct.unpack_from(zipfile.structCentralDir, data, at)
        found.append((f"cd{n}", "cd", at))
        found.append((f"lh{n}", "lh", cd[zipfile._CD_LOCAL_HEADER_OFFSET]))
        at += zipfile.sizeCentralDir + cd[zipfile._CD_FILENAME_LENGTH] + cd[zipfile._CD_EXTRA_FIELD_LENGTH] \
            + cd[zipfile._CD_COMMENT_LENGTH]
    return found


def main():
    found = places(sys.argv[1])
    for path in sys.argv[1:]:
        data = open(path, "rb").read()
        print(f"== {path}")
        for record, kind, at in found:
            layout, fields = RECORDS[kind]
            values = struct.unpack_from(layout, data, at)
            for field, value in zip(fields, values):
                shown = value.hex() if isinstance(value, bytes) else str(value)
                print(f"{record}.{field}={shown}")


if __name__ == "__main__":
    main()
