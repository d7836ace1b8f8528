#!/usr/bin/env python3
"""Decodes a stored FOTA package record (hex on stdin) with struct, field by
field, and prints one `name=value` line per field."""
import struct
import sys

NAMES = ["pkgName", "pkgPath", "downloadUrl", "promptBeforeDownload", "promptBeforeInstall", "nodeName",
         "downloadAndUpdateUrl", "pkgVersion", "correlator"]

blob = bytes.fromhex(sys.stdin.read().strip())
at = 0
units = 0
separators = True
for name in NAMES:
    (n,) = struct.unpack_from("<H", blob, at)
    at += 2
    print(f"{name}={blob[at:at + 2 * n].decode('utf-16-le')}")
    at += 2 * n
    (sep,) = struct.unpack_from("<H", blob, at)
    separators = separators and sep == 0x0030
    at += 2
    units += n + 2
print(f"separators_ok={separators}")
print(f"size_ok={len(blob) == 2 * units + 105}")
labels = ["pkgId", "profileId", "askCountBD", "askIntervalBD", "askTimeoutBD", "askCountBI", "askIntervalBI",
          "askTimeoutBI", "retryCount", "reservedCounter", "deferral", "estDownload", "estInstall", "state",
          "severity", "mandatory", "execType", "fwType", "noPending", "reserved", "postponement", "timeStamp",
          "lastAttempt", "dldType"]
fields = struct.unpack_from("<HH18IQQQI", blob, at)
for label, value in zip(labels, fields):
    print(f"{label}={value}")
print(f"tail_size={struct.calcsize('<HH18IQQQI')}")
print(f"end_zero={blob[at + 104:] == bytes(1)}")
