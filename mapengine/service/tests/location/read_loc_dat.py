#!/usr/bin/env python3
"""Reads a cell position cache file ("loc*.dat") on its own, as a check of
the engine's writer: little-endian count, version, country and network code,
then count entries of x, y (double), cell id, area code, radius and 4 spare
bytes. Prints "count version mcc mnc", then one line per entry
"x y cell lac radius" (x and y with %.3f); exits 1 when the file is not well
formed."""

import struct
import sys


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 16:
        print("short header")
        return 1
    count, version, mcc, mnc = struct.unpack_from("<iiii", data, 0)
    if version != 14 or not 0 <= count <= 100 or len(data) != 16 + 32 * count:
        print("bad file: count %d version %d length %d" % (count, version, len(data)))
        return 1
    print("%d %d %d %d" % (count, version, mcc, mnc))
    for i in range(count):
        x, y, cell, lac, radius, _spare = struct.unpack_from("<ddiiii", data, 16 + 32 * i)
        print("%.3f %.3f %d %d %d" % (x, y, cell, lac, radius))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
