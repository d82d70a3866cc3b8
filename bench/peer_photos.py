#!/usr/bin/python3
"""The float32 flat-index peer on the photograph workload.

  peer_photos.py TRAININGSET CODEBOOK [THREADS]

Fills the peer's exhaustive float32 squared-L2 index with the eligible code
vectors (frequency 1 or more) of CODEBOOK and searches every training vector
of TRAININGSET (version 2 files, one byte per element, as
bench/photographs.sh writes them): once on one thread, and once with the
queries split into 4 x THREADS shards searched by a pool of THREADS threads
(default: the CPUs of the affinity mask), each search on one thread.  Prints
the wall-clock median of three runs of each, in ms.

The peer is a Debian package installed for this comparison only:
  apt-get install python3-faiss
"""
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = "1"

import numpy as np  # noqa: E402
import faiss  # noqa: E402


def read_set(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n", 11)
    bx, by, n = int(lines[1]), int(lines[2]), int(lines[3])
    if int(lines[5]) != 1:
        sys.exit(f"{path}: only one byte per element")
    # The description line is optional: the entries follow the dashes.
    pos = data.index(b"-" * 37 + b"\n") + 38
    d = bx * by
    vectors = np.empty((n, d), dtype=np.float32)
    freqs = np.empty(n, dtype=np.int64)
    for i in range(n):
        end = data.index(b"\0", pos)
        pos = end + 1
        vectors[i] = np.frombuffer(data, dtype=np.uint8, count=d, offset=pos)
        pos += d
        freqs[i] = int.from_bytes(data[pos:pos + 4], "big", signed=True)
        pos += 4
    return vectors, freqs


def median_ms(run, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        times.append(1e3 * (time.perf_counter() - start))
    return sorted(times)[len(times) // 2]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    threads = int(sys.argv[3]) if len(sys.argv) == 4 else len(os.sched_getaffinity(0))
    queries, _ = read_set(sys.argv[1])
    code, freqs = read_set(sys.argv[2])
    index = faiss.IndexFlatL2(code.shape[1])
    index.add(np.ascontiguousarray(code[freqs >= 1]))
    faiss.omp_set_num_threads(1)
    one = median_ms(lambda: index.search(queries, 1))
    shards = np.array_split(queries, 4 * threads)
    with ThreadPoolExecutor(threads) as pool:
        many = median_ms(lambda: list(pool.map(lambda q: index.search(q, 1), shards)))
    print(f"peer, one thread: {one:.1f} ms")
    print(f"peer, {len(shards)} shards on {threads} threads: {many:.1f} ms")


if __name__ == "__main__":
    main()
