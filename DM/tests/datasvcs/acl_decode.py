#!/usr/bin/env python3
"""Decodes a stored ACL value (hex on stdin) with struct: one line
`<server id> <mask>` per record, then `end=ok` when the records fill the
value exactly."""
import struct
import sys

blob = bytes.fromhex(sys.stdin.read().strip())
at = 0
while at + 14 <= len(blob):
    _, mask, _, n = struct.unpack_from("<IIIH", blob, at)
    at += 14
    raw = blob[at:at + n]
    at += n
    if len(raw) != n or n < 2 or raw[-2:] != b"\0\0":
        print("end=bad")
        sys.exit(0)
    print(f"{raw[:-2].decode('utf-16-le')} {mask}")
print("end=ok" if at == len(blob) else "end=bad")
