#!/usr/bin/env python3
"""Decodes the test object's record file (path in argv[1]) with struct:
2000 bytes of UTF-16LE, zero padded, name "$" test node "$" leaf. Prints
size=, then name=, test=, leaf= lines; writes a record when given
"write NAME TEST LEAF" instead."""
import struct
import sys

if sys.argv[2:3] == ['write']:
    text = '$'.join(sys.argv[3:6]).encode('utf-16-le')
    with open(sys.argv[1], 'wb') as f:
        f.write(text + bytes(2000 - len(text)))
    sys.exit(0)
data = open(sys.argv[1], 'rb').read()
print('size=%d' % len(data))
units = struct.unpack('<%dH' % (len(data) // 2), data)
end = units.index(0) if 0 in units else len(units)
print('padded=%s' % all(u == 0 for u in units[end:]))
parts = ''.join(chr(u) for u in units[:end]).split('$')
for label, value in zip(('name', 'test', 'leaf'), parts + ['', '', '']):
    print('%s=%s' % (label, value))
