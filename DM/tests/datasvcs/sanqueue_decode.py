#!/usr/bin/env python3
"""Decodes the stored notification queue (hex on stdin) with struct: one
line per slot in use, `server/session/profile/ui/retry/user/time>0`, then
`size=N`."""
import struct
import sys

blob = bytes.fromhex(sys.stdin.read().strip())
for slot in range(len(blob) // 80):
    entry = blob[slot * 80:(slot + 1) * 80]
    server = entry[:64].decode("utf-16-le").split("\0")[0]
    time, session, profile, ui, retry, in_use, user = struct.unpack_from("<qHHBBBB", entry, 64)
    if in_use == 1:
        print(f"{server}/{session}/{profile}/{ui:#x}/{retry}/{user}/{int(time > 0)}")
print(f"size={len(blob)}")
