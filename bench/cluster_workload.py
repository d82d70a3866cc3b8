#!/usr/bin/python3
"""A large synthetic training set for bench/cluster.sh.

usage: bench/cluster_workload.py OUT.ts [VECTORS [START.cb K]]

Writes VECTORS (default 8,000,000) 4x4 blocks of 8-bit elements, frequency
1, no names: 400 cluster centres (a grey level with a gradient and a
texture of their own, fixed seed), each block a centre plus Gaussian noise
of a spread that depends on the cluster (1.5 to 4), clipped to 0..255. The
cluster weights are unequal (drawn from a Dirichlet), so that a codebook of
256 has to split some clusters and merge others, as on photographs.
START.cb, when given, gets K distinct blocks of the set as a start codebook
(talivo-train -C), so that the timings need not wait for the seeding.
Written in pieces of a million blocks, so the script needs about 200 MB.
Kept out of the repository: the file is 168 MB for 8,000,000 blocks.
"""
import os
import sys

import numpy as np

DIM = 16
CLUSTERS = 400
PIECE = 1_000_000


def centres(rng):
    level = rng.integers(16, 240, CLUSTERS)[:, None]
    gx, gy = np.meshgrid(np.arange(4) - 1.5, np.arange(4) - 1.5)
    slope = rng.normal(0, 6, (CLUSTERS, 2))
    ramp = slope[:, :1] * gx.reshape(1, DIM) + slope[:, 1:] * gy.reshape(1, DIM)
    texture = rng.normal(0, 5, (CLUSTERS, DIM))
    return level + ramp + texture


def header(count, kind="TRAINING SET", description=None):
    lines = [f"VQ {kind} 2.0", "4", "4", str(count), str(count), "1", "0",
             "0", "0"]
    if description:
        lines.append(description)
    lines.append("-" * 37)
    return ("\n".join(lines) + "\n").encode()


def main():
    if len(sys.argv) not in (2, 3, 5):
        sys.exit(__doc__)
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) >= 3 else 8_000_000
    rng = np.random.default_rng(20)
    centre = centres(rng)
    spread = rng.uniform(1.5, 4, CLUSTERS)
    weight = rng.dirichlet(np.full(CLUSTERS, 0.7))
    first_piece = None
    entry = np.dtype([("name", "u1"), ("x", "u1", DIM), ("freq", ">u4")])
    tmp = out + ".part"
    with open(tmp, "wb") as f:
        f.write(header(count, description=f"{count} synthetic 4x4 blocks in "
                       f"{CLUSTERS} clusters"))
        for start in range(0, count, PIECE):
            n = min(PIECE, count - start)
            c = rng.choice(CLUSTERS, n, p=weight)
            x = centre[c] + rng.normal(0, 1, (n, DIM)) * spread[c][:, None]
            rec = np.zeros(n, entry)
            rec["x"] = np.clip(np.rint(x), 0, 255)
            rec["freq"] = 1
            f.write(rec.tobytes())
            if first_piece is None:
                first_piece = rec
    os.replace(tmp, out)
    if len(sys.argv) == 5:
        write_start(first_piece, entry, sys.argv[3], int(sys.argv[4]))


def write_start(rec, entry, path, k):
    _, first = np.unique(rec["x"], axis=0, return_index=True)
    chosen = np.sort(np.random.default_rng(21).choice(first, k, replace=False))
    book = rec[chosen]
    with open(path, "wb") as f:
        f.write(header(k, "CODEBOOK"))
        f.write(book.tobytes())


if __name__ == "__main__":
    main()
