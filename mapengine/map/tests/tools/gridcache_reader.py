#!/usr/bin/env python3
"""Independent reader of a tile file cache: "Data.Index" with "Grid.ca".

Prints the index state, one line per record, newest first, with the blocks
its tile occupies in the data file and the CRC-32 of the tile, and the free-block
list.  Used by the tests as a second opinion on the files.
"""
import zlib
import struct
import sys

BLOCK = 2048


def read_chain(data, first, length):
    blocks, out, b = [], b"", first
    nblocks = len(data) // BLOCK
    while b != 0xFFFFFFFF:
        if not 1 <= b < nblocks or b in blocks:
            raise ValueError("bad chain")
        blocks.append(b)
        head_len, nxt = struct.unpack_from("<II", data, b * BLOCK)
        if len(blocks) == 1:
            if head_len != length:
                raise ValueError("length word differs")
            out += data[b * BLOCK + 72:b * BLOCK + BLOCK]
        else:
            out += data[b * BLOCK + 8:b * BLOCK + BLOCK]
        b = nxt
    if len(out) < length:
        raise ValueError("chain too short")
    return blocks, out[:length]


def main(index_path, data_path):
    index = open(index_path, "rb").read()
    data = open(data_path, "rb").read()
    zero, state, count = struct.unpack_from("<III", index, 0)
    records = []
    for i in range(count):
        rec = index[64 + 84 * i:64 + 84 * (i + 1)]
        key = rec[:64].decode("utf-16-le").split("\0", 1)[0]
        first, _ptr, length, _newer, _older = struct.unpack_from("<IIIII", rec, 64)
        blocks, tile = read_chain(data, first, length)
        records.append({"key": key, "first": first, "length": length, "blocks": blocks,
                        "crc": "%08x" % zlib.crc32(tile)})
    at = 64 + 84 * count
    (nfree,) = struct.unpack_from("<I", index, at)
    free = list(struct.unpack_from("<%dI" % nfree, index, at + 4))
    print("state %d %d blocks %d" % (zero, state, len(data) // BLOCK))
    for r in records:
        print("record %s %d %d %s %s" % (r["key"], r["first"], r["length"],
                                         ",".join(map(str, r["blocks"])), r["crc"]))
    print("free" + "".join(" %d" % b for b in free))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
