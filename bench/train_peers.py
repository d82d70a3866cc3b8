#!/usr/bin/python3
"""k-means peers against talivo-train on one training set.

For a version 2 training set file (unnamed entries; the photograph
workloads) and each number of code vectors, trains
  sklearn   scikit-learn's KMeans: k-means++, one initialisation, Lloyd
  faiss     the similarity-search library's Kmeans on all vectors (its
            subsample limit lifted), 25 iterations
  scipy     SciPy's kmeans2 with minit='++' and --scipy-iter iterations
on every thread count of --threads (SciPy runs one thread whatever it is
given), and talivo-train with each method (-M0, -M1) at its defaults on
every thread count of --talivo-threads (0: all), and with the random swap
trials of --trials.  With --polish TALIVO, scikit-learn's rounded codebook
is also taken through the conversion program's two directions until it
stops changing (the integer k-means fixed point it leads to).
Frequencies are the weights (sklearn) or repetitions (all files of the
benchmarks have frequency 1).  Prints one Markdown row per run: the mean
squared error per element of the trained code vectors (each training vector
to its nearest one; the peers' float centroids as they are, talivo-train's
rounded integer ones), the same for the peers' centroids rounded to integers
(what a codebook file of theirs would hold), and the wall time of the
training alone.

The peers are Debian packages installed for this comparison only:
  apt-get install python3-sklearn python3-scipy python3-faiss
Run with the system interpreter (/usr/bin/python3).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time


def read_training_set(path):
    import numpy as np
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n", 11)
    numbers = [int(x, 0) for x in lines[1:9]]
    bx, by, size, _total, width = numbers[:5]
    # The description line is optional; the header ends with the dashes.
    header_end = data.index(b"-" * 37 + b"\n") + 38
    dimension = bx * by
    entry = 1 + dimension * width + 4
    body = np.frombuffer(data, dtype=np.uint8, count=size * entry, offset=header_end)
    body = body.reshape(size, entry)
    if width != 1 or body[:, 0].any():
        sys.exit("only unnamed entries of one byte per element are supported")
    vectors = body[:, 1:1 + dimension].astype(np.float32)
    f4 = body[:, 1 + dimension:].astype(np.uint32)
    freq = (f4[:, 0] << 24) | (f4[:, 1] << 16) | (f4[:, 2] << 8) | f4[:, 3]
    return vectors, freq.astype(np.float64)


def mean_error(vectors, weights, centroids):
    """Weighted mean squared error per element, each vector to its nearest."""
    import numpy as np
    c = centroids.astype(np.float64)
    cc = (c * c).sum(axis=1)
    total = 0.0
    for start in range(0, len(vectors), 16384):
        x = vectors[start:start + 16384].astype(np.float64)
        d = (x * x).sum(axis=1)[:, None] - 2.0 * x @ c.T + cc[None, :]
        total += float((np.maximum(d.min(axis=1), 0.0) * weights[start:start + 16384]).sum())
    return total / (weights.sum() * vectors.shape[1])


def run_sklearn(vectors, weights, k, threads, seed):
    from sklearn.cluster import KMeans
    from threadpoolctl import threadpool_limits
    with threadpool_limits(limits=threads):
        model = KMeans(n_clusters=k, init="k-means++", n_init=1, random_state=seed,
                       algorithm="lloyd")
        begin = time.perf_counter()
        model.fit(vectors, sample_weight=weights)
        seconds = time.perf_counter() - begin
    return model.cluster_centers_, seconds, model.n_iter_


def run_faiss(vectors, weights, k, threads, seed):
    import faiss
    faiss.omp_set_num_threads(threads)
    kmeans = faiss.Kmeans(vectors.shape[1], k, niter=25, seed=seed,
                          max_points_per_centroid=len(vectors) // k + 1)
    begin = time.perf_counter()
    kmeans.train(vectors)
    seconds = time.perf_counter() - begin
    return kmeans.centroids, seconds, 25


def run_scipy(vectors, weights, k, threads, seed, iterations):
    from scipy.cluster.vq import kmeans2
    begin = time.perf_counter()
    centroids, _ = kmeans2(vectors.astype(float), k, iter=iterations, minit="++", seed=seed)
    seconds = time.perf_counter() - begin
    return centroids, seconds, iterations


def run_talivo(program, path, k, method, threads=0, trials=0):
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "trained")
        begin = time.perf_counter()
        result = subprocess.run([program, f"-M{method}", f"-K{k}", f"-T{threads}", f"-I{trials}",
                                 "-Q1", path, out],
                                capture_output=True, text=True, check=True)
        seconds = time.perf_counter() - begin
    error = float(re.search(r"MSE ([0-9.]+) per element", result.stdout).group(1))
    return error, seconds


def polish(converter, trainingset, centroids):
    """The rounded codebook, then the conversion program's two directions
    until the codebook stops changing: the integer k-means fixed point that
    a rounded peer codebook reaches.  Returns the codebook and the rounds."""
    import numpy as np
    with open(trainingset, "rb") as f:
        lines = f.read(4096).split(b"\n")
    bx, by = int(lines[1]), int(lines[2])
    with tempfile.TemporaryDirectory() as directory:
        book = os.path.join(directory, "book.cb")
        parts = os.path.join(directory, "parts.pa")
        c = np.asarray(centroids, dtype=np.int64)
        header = (f"VQ CODEBOOK 2.0\n{bx}\n{by}\n{len(c)}\n{len(c)}\n1\n0\n0\n0\n"
                  + "-" * 37 + "\n").encode()
        body = b"".join(b"\0" + bytes(int(x) for x in row) + (1).to_bytes(4, "big") for row in c)
        with open(book, "wb") as f:
            f.write(header + body)
        rounds = 0
        previous = None
        while True:
            subprocess.run([converter, "-O", trainingset, book, parts], check=True,
                           capture_output=True)
            subprocess.run([converter, "-O", trainingset, parts, book], check=True,
                           capture_output=True)
            rounds += 1
            with open(book, "rb") as f:
                data = f.read()
            if data == previous or rounds >= 200:
                break
            previous = data
        start = data.index(b"-" * 37 + b"\n") + 38
        d = bx * by
        entry = 1 + d + 4
        rows = np.frombuffer(data, dtype=np.uint8, offset=start).reshape(-1, entry)
        freq = (rows[:, 1 + d:].astype(np.uint32) * np.array([1 << 24, 1 << 16, 1 << 8, 1],
                                                             dtype=np.uint32)).sum(axis=1)
        return rows[freq > 0, 1:1 + d].astype(np.float64), rounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", help="the talivo-train binary")
    parser.add_argument("trainingset")
    parser.add_argument("--k", type=int, nargs="+", default=[256, 1024])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()])
    parser.add_argument("--peers", nargs="+", default=["sklearn", "faiss", "scipy", "talivo"])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scipy-iter", type=int, default=25)
    parser.add_argument("--talivo-threads", type=int, nargs="+", default=[0])
    parser.add_argument("--trials", type=int, nargs="*", default=[],
                        help="further random swap runs with these -I values")
    parser.add_argument("--polish", metavar="TALIVO",
                        help="the conversion program: polish sklearn's rounded codebook with it")
    args = parser.parse_args()

    vectors, weights = read_training_set(args.trainingset)
    name = os.path.basename(args.trainingset)
    print("| set | K | trainer | threads | iterations | MSE per element | rounded | wall s |")
    print("|---|---|---|---|---|---|---|---|")
    for k in args.k:
        for peer in args.peers:
            if peer == "talivo":
                runs = [(0, 0, "talivo-train -M0 (k-means)"),
                        (1, 0, "talivo-train (random swap, default trials)")]
                runs += [(1, n, f"talivo-train -I{n}") for n in args.trials]
                for threads in args.talivo_threads:
                    for method, trials, label in runs:
                        error, seconds = run_talivo(args.program, args.trainingset, k, method,
                                                    threads, trials)
                        shown = threads if threads > 0 else os.cpu_count()
                        print(f"| {name} | {k} | {label} | {shown} | to a fixed point | "
                              f"{error:.4f} | {error:.4f} | {seconds:.1f} |", flush=True)
                continue
            for threads in args.threads if peer != "scipy" else [1]:
                if peer == "sklearn":
                    c, s, it = run_sklearn(vectors, weights, k, threads, args.seed)
                elif peer == "faiss":
                    c, s, it = run_faiss(vectors, weights, k, threads, args.seed)
                else:
                    c, s, it = run_scipy(vectors, weights, k, threads, args.seed, args.scipy_iter)
                import numpy as np
                rounded = np.clip(np.floor(np.asarray(c, dtype=np.float64) + 0.5), 0, 255)
                print(f"| {name} | {k} | {peer} | {threads} | {it} | "
                      f"{mean_error(vectors, weights, c):.4f} | "
                      f"{mean_error(vectors, weights, rounded):.4f} | {s:.1f} |", flush=True)
                if peer == "sklearn" and args.polish:
                    polished, rounds = polish(args.polish, args.trainingset, rounded)
                    print(f"| {name} | {k} | sklearn rounded, then talivo conversions until "
                          f"nothing moves | {threads} | {it} + {rounds} rounds | | "
                          f"{mean_error(vectors, weights, polished):.4f} | |", flush=True)


if __name__ == "__main__":
    main()
