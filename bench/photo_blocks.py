#!/usr/bin/env python3
"""Cuts 8-bit luma photographs (binary PGM, P5) into 4x4 blocks and writes
them as one training set file (version 2, dimension 16, one byte per element,
frequency 1, no names).

  photo_blocks.py OUT.ts DESCRIPTION LIMIT CROP PGM...

Blocks run left to right, top to bottom, photograph after photograph; the
right and bottom edges that do not fill a block are dropped.  LIMIT (0: no
limit) stops after that many blocks.  CROP (0: none) takes the centred
CROP x CROP square of each photograph instead of the whole of it.
"""
import struct
import sys

BLOCK = 4


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P5" or int(fields[3]) != 255:
        sys.exit(f"{path}: not an 8-bit binary PGM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height]
    if len(pixels) != width * height:
        sys.exit(f"{path}: truncated")
    return width, height, pixels


def blocks(width, height, pixels, crop):
    x0, y0 = 0, 0
    if crop:
        if width < crop or height < crop:
            sys.exit(f"photograph {width}x{height} smaller than the crop {crop}")
        x0, y0 = (width - crop) // 2, (height - crop) // 2
        width_used, height_used = crop, crop
    else:
        width_used, height_used = width, height
    for by in range(height_used // BLOCK):
        rows = [pixels[(y0 + by * BLOCK + r) * width + x0:(y0 + by * BLOCK + r) * width + x0 +
                       width_used] for r in range(BLOCK)]
        for bx in range(width_used // BLOCK):
            c = bx * BLOCK
            yield b"".join(row[c:c + BLOCK] for row in rows)


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    out, description, limit, crop = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    entries = []
    for path in sys.argv[5:]:
        w, h, px = read_pgm(path)
        for b in blocks(w, h, px, crop):
            if limit and len(entries) == limit:
                break
            entries.append(b)
    n = len(entries)
    header = "VQ TRAINING SET 2.0\n%d\n%d\n%d\n%d\n1\n0\n0\n0\n%s\n%s\n" % (
        BLOCK, BLOCK, n, n, description[:79], "-" * 37)
    entry_tail = struct.pack(">I", 1)
    with open(out + ".part", "wb") as f:
        f.write(header.encode("ascii"))
        f.write(b"".join(b"\0" + e + entry_tail for e in entries))
    import os
    os.replace(out + ".part", out)
    print(f"{out}: {n} blocks")


if __name__ == "__main__":
    main()
