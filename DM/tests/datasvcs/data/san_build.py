#!/usr/bin/env python3
"""Builds a server-alerted notification (package 0) as hex.

usage: san_build.py SERVERID PASSWORD NONCE_B64 SESSIONID UI INITIATOR VERSION VENDOR_HEX [EXTRA_L]
The digest is MD5(B64(MD5(serverid:password)):nonce:B64(MD5(header and body)))
with the nonce the decoded bytes of NONCE_B64. EXTRA_L is added to the
length byte of the server identifier (to build inconsistent messages).
"""
import base64, hashlib, sys

sid, pw, nonce_b64 = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3]
session, ui, initiator, version = (int(x) for x in sys.argv[4:8])
vendor = bytes.fromhex(sys.argv[8])
extra = int(sys.argv[9]) if len(sys.argv) > 9 else 0

# 10 bits version, 2 UI mode, 1 initiator, 27 for future use: 5 bytes.
bits = (version << 30) | (ui << 28) | (initiator << 27)
header = bits.to_bytes(5, 'big') + session.to_bytes(2, 'big') + bytes([len(sid) + extra])
body = header + sid + vendor
md5 = lambda x: hashlib.md5(x).digest()
b64 = base64.b64encode
digest = md5(b64(md5(sid + b':' + pw)) + b':' + base64.b64decode(nonce_b64) + b':' + b64(md5(body)))
sys.stdout.write((digest + body).hex())
