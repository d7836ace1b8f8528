#!/usr/bin/python3
"""Writes the hand-built gzip bodies and hostile zip archives of the zip tests.

usage: make_archives.py KIND OUT [INPUT]
"""
import struct
import sys
import zipfile
import zlib


def gzip_all_flags(data):
    # FHCRC | FEXTRA | FCOMMENT, with a correct header CRC.
    head = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, 0x02 | 0x04 | 0x10, 0, 0, 3)
    extra = b"AB\x04\x00wxyz"
    head += struct.pack("<H", len(extra)) + extra
    head += b"a comment\x00"
    head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = c.compress(data) + c.flush()
    return head + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def hostile_zip(kind, out):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        if kind == "dotdot":
            z.writestr("ok.txt", b"fine")
            z.writestr(zipfile.ZipInfo("../evil.txt"), b"evil")
        elif kind == "absolute":
            z.writestr(zipfile.ZipInfo("/tmp/zmengine-evil.txt"), b"evil")
        elif kind == "backslash":
            z.writestr(zipfile.ZipInfo("..\\evil.txt"), b"evil")
        elif kind == "inner-dotdot":
            z.writestr(zipfile.ZipInfo("a/../../evil.txt"), b"evil")
        elif kind == "empty-part":
            z.writestr(zipfile.ZipInfo("a//evil.txt"), b"evil")
        elif kind == "link":
            info = zipfile.ZipInfo("link")
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            z.writestr(info, b"..")
        elif kind == "through-link":
            z.writestr(zipfile.ZipInfo("a/evil.txt"), b"evil")
        elif kind == "big":
            z.writestr("one.bin", b"x" * 80)
            z.writestr("two.bin", b"y" * 80)
        else:
            raise SystemExit("unknown kind " + kind)


def longer_than_declared(out):
    # A stored member of 100 bytes whose headers declare 10.
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        z.writestr("long.bin", b"L" * 100)
    raw = bytearray(open(out, "rb").read())
    assert raw[0:4] == b"PK\x03\x04"
    struct.pack_into("<I", raw, 22, 10)
    cd = raw.find(b"PK\x01\x02")
    struct.pack_into("<I", raw, cd + 24, 10)
    open(out, "wb").write(bytes(raw))


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "gzip-flags":
        data = open(sys.argv[3], "rb").read()
        open(out, "wb").write(gzip_all_flags(data))
    elif kind == "longer":
        longer_than_declared(out)
    else:
        hostile_zip(kind, out)


main()
