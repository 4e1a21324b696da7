#!/usr/bin/env python3
"""SHA-256 of ZIP archives with each member's DOS time and date zeroed: the
one field a patch archive takes from the clock, so that two builds' archives
of the same inputs compare byte for byte. Usage: zipsum.py FILE..."""
import hashlib, struct, sys, zipfile

for path in sys.argv[1:]:
    data = bytearray(open(path, 'rb').read())
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            assert data[at:at + 4] == b'PK\x03\x04'
            data[at + 10:at + 14] = bytes(4)
    at = data.rfind(b'PK\x05\x06')
    count, _, start = struct.unpack_from('<HIL', data, at + 10)
    for _ in range(count):
        assert data[start:start + 4] == b'PK\x01\x02'
        data[start + 12:start + 16] = bytes(4)
        name, extra, comment = struct.unpack_from('<HHH', data, start + 28)
        start += 46 + name + extra + comment
    print(hashlib.sha256(data).hexdigest() + '  ' + path.rsplit('/', 1)[-1])
