#!/usr/bin/env python3
"""Decodes the update log "pkgmgr.log" (its path the first argument) with
struct, field by field, and prints one `name=value` line per field."""
import struct
import sys

blob = open(sys.argv[1], "rb").read()
at = 0
(n,) = struct.unpack_from("<I", blob, at)
at += 4
print(f"name={blob[at:at + n].decode('utf-8')}")
at += n
(t,) = struct.unpack_from("<Q", blob, at)
at += 8
print(f"time={t}")
(n,) = struct.unpack_from("<I", blob, at)
at += 4
print(f"version={blob[at:at + n].decode('utf-8')}")
at += n
(flag,) = struct.unpack_from("<B", blob, at)
at += 1
print(f"flag={flag}")
print(f"size_ok={at == len(blob)}")
