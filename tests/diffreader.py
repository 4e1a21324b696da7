#!/usr/bin/env python3
"""An independent reader of diff patches, written from docs/diff-format.md
alone: rebuilds the new file from the old one and the patch archive.

Usage: diffreader.py PATCH OLD NEW   (exit 1 with a message when refused)
zstd sections are unpacked by the zstd program, LZMA2 ones by Python's lzma.
"""
import lzma
import struct
import subprocess
import sys
import zipfile


def fail(why):
    sys.exit("diffreader: " + why)


def number(data, at):
    value = shift = 0
    for i in range(10):
        if at >= len(data):
            fail("a number is cut short")
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            if value >= 1 << 63:
                fail("a number is out of range")
            return value, at
    fail("a number is longer than 10 bytes")


def unpack(codec, packed, raw):
    if raw == 0:
        if packed:
            fail("an empty section with packed bytes")
        return b""
    if codec == 1:
        out = subprocess.run(["zstd", "-d", "-c", "-q"], input=packed, capture_output=True, check=True).stdout
    else:
        dictionary = max(4096, raw)
        out = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA2,
                                                               "dict_size": dictionary}]).decompress(packed)
    if len(out) != raw:
        fail("a section unpacks to %d bytes, its header says %d" % (len(out), raw))
    return out


def expand(diff):
    out = bytearray()
    at = 0
    while at < len(diff):
        b = diff[at]
        at += 1
        if b:
            out.append(b)
        else:
            more, at = number(diff, at)
            out += bytes(1 + more)
    return bytes(out)


def main(patch, old_path, new_path):
    with zipfile.ZipFile(patch) as z:
        names = z.namelist()
        if names != ["Patch.qdf"]:
            fail("not a diff patch archive: %r" % names)
        info = z.getinfo("Patch.qdf")
        if info.compress_type != zipfile.ZIP_STORED:
            fail("the member is not stored")
        stream = z.read("Patch.qdf")
    old = open(old_path, "rb").read()
    if stream[:4] != b"QDF1" or stream[4] != 1 or stream[5] not in (1, 2) or stream[6:8] != b"\0\0":
        fail("not a version 1 diff stream")
    codec = stream[5]
    old_size, new_size, block, reserved = struct.unpack_from("<QQII", stream, 8)
    if reserved or not 4096 <= block <= 16 << 20 or old_size != len(old):
        fail("bad header")
    at = 32
    out = bytearray()
    blocks = (new_size + block - 1) // block
    for b in range(blocks):
        want = min(block, new_size - b * block)
        sizes = struct.unpack_from("<6I", stream, at)
        at += 24
        sections = []
        for i in range(3):
            packed, raw = sizes[2 * i], sizes[2 * i + 1]
            sections.append(unpack(codec, stream[at:at + packed], raw))
            at += packed
        control, diff, literal = sections[0], expand(sections[1]), sections[2]
        if len(diff) + len(literal) != want:
            fail("block %d's sections do not add up to its bytes" % b)
        pos = c = d = l = 0
        start = len(out)
        while c < len(control):
            seek, c = number(control, c)
            add, c = number(control, c)
            copy, c = number(control, c)
            seek = -(seek >> 1) - 1 if seek & 1 else seek >> 1
            pos += seek
            if pos < 0 or pos + add > old_size or add + copy == 0:
                fail("a record reaches outside the old file")
            out += bytes((old[pos + i] + diff[d + i]) & 0xFF for i in range(add))
            pos += add
            d += add
            out += literal[l:l + copy]
            l += copy
        if d != len(diff) or l != len(literal) or len(out) - start != want:
            fail("block %d's records do not use its sections exactly" % b)
    if at != len(stream):
        fail("bytes after the last block")
    open(new_path, "wb").write(out)


if __name__ == "__main__":
    main(*sys.argv[1:4])
