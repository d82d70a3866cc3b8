#!/usr/bin/python3
"""The training sets of the higher-dimension benchmarks (bench/dims.sh).

  dims_workloads.py OUTDIR PHOTODIR

Writes version 2 training set files (one byte per element, frequency 1, no
names) into OUTDIR, each kept when it is already there:

  photos-8x8.ts        8x8 blocks of 8-bit luma (dimension 64)
  photos-16x16.ts      16x16 blocks of 8-bit luma (dimension 256)
  photos-4x4x3.ts      4x4 blocks of the three 8-bit colour channels, pixel
                       by pixel (dimension 48)
  clustered-D.ts       clustered random uint8 vectors of dimension D = 32, 48,
                       64, 128 and 256: 256 centres uniform in 16 .. 239, each
                       vector a centre plus rounded Gaussian noise of standard
                       deviation 12 per element, clipped to 0 .. 255 (seeded,
                       the same on every run)

The photograph blocks are cut, left to right and top to bottom, from the
photographs of bench/photographs.sh (PHOTODIR holds its JPEG files), decoded
by djpeg; edges that do not fill a block are dropped.  The grey sets take the
photographs of photos-4x4.ts whole, the colour set the first 1,000,000 blocks.
Needs numpy (python3-numpy) and djpeg (libjpeg-turbo-progs).
"""
import os
import subprocess
import sys

import numpy as np

PHOTOS = ["Wood.jpg", "TwoWings.jpg", "Storm.jpg", "RainDrops.jpg", "Blinds.jpg"]
CLUSTERED = {32: 500000, 48: 400000, 64: 300000, 128: 200000, 256: 100000}


def decode(path, colour):
    """The photograph as an array of height x width (x 3) bytes."""
    args = ["djpeg", "-pnm"] + ([] if colour else ["-grayscale"]) + [path]
    data = subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    width, height = int(fields[1]), int(fields[2])
    channels = 3 if colour else 1
    pixels = np.frombuffer(data, dtype=np.uint8, count=width * height * channels, offset=pos + 1)
    return pixels.reshape(height, width, channels)


def cut(image, block):
    """The blocks of an image, each row by row (and pixel by pixel)."""
    height, width, channels = image.shape
    rows, cols = height // block, width // block
    tiles = image[:rows * block, :cols * block].reshape(rows, block, cols, block, channels)
    return tiles.transpose(0, 2, 1, 3, 4).reshape(rows * cols, block * block * channels)


def write_set(path, vectors, bx, by, description):
    n = len(vectors)
    header = "VQ TRAINING SET 2.0\n%d\n%d\n%d\n%d\n1\n0\n0\n0\n%s\n%s\n" % (
        bx, by, n, n, description[:79], "-" * 37)
    d = vectors.shape[1]
    entries = np.zeros((n, d + 5), dtype=np.uint8)
    entries[:, 1:d + 1] = vectors
    entries[:, d + 4] = 1  # frequency 1, big-endian
    with open(path + ".part", "wb") as f:
        f.write(header.encode("ascii"))
        f.write(entries.tobytes())
    os.replace(path + ".part", path)
    print(f"{path}: {n} vectors of dimension {d}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, photos = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)

    def wanted(name):
        return not os.path.exists(os.path.join(out, name))

    for block, name in ((8, "photos-8x8.ts"), (16, "photos-16x16.ts")):
        if wanted(name):
            vectors = np.concatenate(
                [cut(decode(os.path.join(photos, p), False), block) for p in PHOTOS])
            write_set(os.path.join(out, name), vectors, block, block,
                      f"photographs, 8-bit luma in {block}x{block} blocks")
    if wanted("photos-4x4x3.ts"):
        vectors = np.concatenate([cut(decode(os.path.join(photos, p), True), 4)
                                  for p in PHOTOS])[:1000000]
        write_set(os.path.join(out, "photos-4x4x3.ts"), vectors, 12, 4,
                  "photographs, 8-bit RGB in 4x4 blocks")
    for d, n in CLUSTERED.items():
        name = f"clustered-{d}.ts"
        if not wanted(name):
            continue
        random = np.random.default_rng(d)
        centres = random.integers(16, 240, size=(256, d))
        members = random.integers(0, 256, size=n)
        noise = np.rint(random.normal(0, 12, size=(n, d))).astype(np.int64)
        vectors = np.clip(centres[members] + noise, 0, 255).astype(np.uint8)
        write_set(os.path.join(out, name), vectors, d, 1,
                  f"clustered random uint8, dimension {d}")


if __name__ == "__main__":
    main()
