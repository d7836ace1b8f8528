#!/usr/bin/env python3
"""Decodes a stored DM profile blob (hex on stdin) with struct, field by
field, and prints one `name=value` line per field."""
import struct
import sys

NAMES = ["serverAuthName", "serverAuthSecret", "clientAuthName", "clientAuthSecret", "serverID",
         "profileName", "serverAddress", "serverPort", "accountNode", "addrNode", "portNode"]

blob = bytes.fromhex(sys.stdin.read().strip())
at = 0
for name in NAMES:
    (n,) = struct.unpack_from("<H", blob, at)
    at += 2
    print(f"{name}={blob[at:at + 2 * n].decode('utf-16-le')}")
    at += 2 * n
p = at // 2
print(f"size_ok={len(blob) == 2 * p + 162}")
fields = struct.unpack_from("<qqIIIIIIIIIIIHH2s8sBB4s", blob, at)
labels = ["start", "end", "session", "idword1", "idword2", "serverAuth", "clientAuth", "reserved1", "authPref",
          "resultDetail", "status", "background", "informative", "profileId", "proxyId", "reserved2", "flags",
          "master", "nap", "reserved4"]
for label, value in zip(labels, fields):
    print(f"{label}={value.hex() if isinstance(value, bytes) else value}")
print(f"tail_zero={blob[at + 80:] == bytes(82)}")
