#!/usr/bin/env python3
"""Encrypts the entries of a ZIP archive with the traditional PKWARE cipher.

Usage: zip-encrypt.py ARCHIVE PASSWORD [SEED]

Rewrites ARCHIVE in place, with every file entry (not the folders) enciphered
under PASSWORD as the ZIP application note describes: three keys, each
encryption header ten filler bytes and two check bytes, enciphered in one key
stream with the entry's data. The check bytes are the high word of the entry's
CRC, or its DOS time when the entry has a data descriptor (bit 3), as Info-ZIP
writes them. The filler bytes come from a generator seeded with SEED (default
1), so that the same input always gives the same archive: an archiver's own
random headers would let a wrong password pass the one-byte check now and then.
"""
import random
import struct
import sys
import zipfile

LOCAL = struct.Struct("<4s5H3L2H")      # signature .. extra field length
CENTRAL = struct.Struct("<4s6H3L5H2L")  # signature .. local header offset
END = struct.Struct("<4s4H2LH")


def crc_step(crc, byte):
    crc ^= byte
    for _ in range(8):
        crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


class Cipher:
    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, b):
        k0, k1, k2 = self.keys
        k0 = crc_step(k0, b)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = crc_step(k2, (k1 >> 24) & 0xFF)
        self.keys = [k0, k1, k2]

    def encrypt(self, data):
        out = bytearray()
        for b in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(b)
        return bytes(out)


def main():
    path, password = sys.argv[1], sys.argv[2].encode("latin-1")
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    data = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        start = z.start_dir
        count = len(z.infolist())
    end_at = data.rindex(b"PK\x05\x06")
    out = bytearray()
    central = bytearray()
    at = start
    for _ in range(count):
        cd = list(CENTRAL.unpack_from(data, at))
        name_len, extra_len, comment_len = cd[10], cd[11], cd[12]
        name = data[at + CENTRAL.size:at + CENTRAL.size + name_len]
        tail = data[at + CENTRAL.size:at + CENTRAL.size + name_len + extra_len + comment_len]
        at += CENTRAL.size + name_len + extra_len + comment_len
        flags, time, crc, csize, local_at = cd[3], cd[5], cd[7], cd[8], cd[16]
        lh = list(LOCAL.unpack_from(data, local_at))
        body_at = local_at + LOCAL.size + lh[9] + lh[10]
        local_names = data[local_at + LOCAL.size:body_at]
        body = data[body_at:body_at + csize]
        descriptor = b""
        if flags & 8:
            d_at = body_at + csize
            size = 16 if data[d_at:d_at + 4] == b"PK\x07\x08" else 12
            descriptor = data[d_at:d_at + size]
        encrypt = not name.endswith(b"/") and not flags & 1
        if encrypt:
            check = time if flags & 8 else crc >> 16
            header = bytes(rnd.getrandbits(8) for _ in range(10)) + struct.pack("<H", check)
            body = Cipher(password).encrypt(header + body)
            csize += 12
            cd[3] |= 1
            lh[2] |= 1
            cd[2] = max(cd[2], 20)
            lh[1] = max(lh[1], 20)
            cd[8] = csize
            if lh[7] or not flags & 8:
                lh[7] = csize
            if descriptor:
                sig = 4 if len(descriptor) == 16 else 0
                descriptor = descriptor[:sig + 4] + struct.pack("<L", csize) + descriptor[sig + 8:]
        cd[16] = len(out)
        out += LOCAL.pack(*lh) + local_names + body + descriptor
        central += CENTRAL.pack(*cd) + tail
    end = list(END.unpack_from(data, end_at))
    end[5], end[6] = len(central), len(out)
    out += central + END.pack(*end) + data[end_at + END.size:]
    open(path, "wb").write(out)


if __name__ == "__main__":
    main()
