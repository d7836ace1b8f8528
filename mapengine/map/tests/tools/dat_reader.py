#!/usr/bin/env python3
"""Independent reader of an offline tile file (".dat").

Prints the header words, then one line per level with its entry count, then
one line per stored tile: level, index, offset, length and the CRC-32 of its
bytes.  Missing tiles (0xFFFFFFFF entries) are counted, not listed.
"""
import struct
import sys
import zlib


def main(path):
    data = open(path, "rb").read()
    valid, multi, ident, res, value, cur = struct.unpack_from("<6I", data, 0)
    print("header %08x %d %d %d %d %d" % (valid, multi, ident, res, value, cur))
    levels = []
    if multi == 0:
        (n,) = struct.unpack_from("<I", data, 36)
        levels.append((18, 40, n))
    else:
        first, k = struct.unpack_from("<II", data, 36)
        for j in range(k):
            off, size = struct.unpack_from("<II", data, 44 + 8 * j)
            (n,) = struct.unpack_from("<I", data, off)
            assert size == 4 + 8 * n, "level block size"
            levels.append((first + j, off + 4, n))
    for level, at, n in levels:
        entries = [struct.unpack_from("<II", data, at + 8 * t) for t in range(n)]
        missing = sum(1 for off, ln in entries if ln == 0xFFFFFFFF)
        print("level %d entries %d missing %d" % (level, n, missing))
        for t, (off, ln) in enumerate(entries):
            if ln != 0xFFFFFFFF:
                print("tile %d %d %d %d %08x" % (level, t, off, ln, zlib.crc32(data[off:off + ln])))


if __name__ == "__main__":
    main(sys.argv[1])
