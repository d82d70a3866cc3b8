#!/usr/bin/python3
"""k-means peers against talivo-train on one training set.

For a version 2 training set file (unnamed entries; the photograph
workloads) and each number of code vectors, trains
  sklearn   scikit-learn's KMeans: k-means++, one initialisation, Lloyd
  faiss     the similarity-search library's Kmeans on all vectors (its
            subsample limit lifted), 25 iterations
  scipy     SciPy's kmeans2 with minit='++' and --scipy-iter iterations
on every thread count of --threads (SciPy runs one thread whatever it is
given), and talivo-train with each method (-M0, -M1) at its defaults.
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


def run_talivo(program, path, k, method):
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "trained")
        begin = time.perf_counter()
        result = subprocess.run([program, f"-M{method}", f"-K{k}", "-Q1", path, out],
                                capture_output=True, text=True, check=True)
        seconds = time.perf_counter() - begin
    error = float(re.search(r"MSE ([0-9.]+) per element", result.stdout).group(1))
    return error, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", help="the talivo-train binary")
    parser.add_argument("trainingset")
    parser.add_argument("--k", type=int, nargs="+", default=[256, 1024])
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()])
    parser.add_argument("--peers", nargs="+", default=["sklearn", "faiss", "scipy", "talivo"])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scipy-iter", type=int, default=25)
    args = parser.parse_args()

    vectors, weights = read_training_set(args.trainingset)
    name = os.path.basename(args.trainingset)
    print("| set | K | trainer | threads | iterations | MSE per element | rounded | wall s |")
    print("|---|---|---|---|---|---|---|---|")
    for k in args.k:
        for peer in args.peers:
            if peer == "talivo":
                for method, label in ((0, "talivo-train -M0 (k-means)"),
                                      (1, "talivo-train -M1 (random swap, default)")):
                    error, seconds = run_talivo(args.program, args.trainingset, k, method)
                    print(f"| {name} | {k} | {label} | 1 | to a fixed point | {error:.4f} | "
                          f"{error:.4f} | {seconds:.1f} |", flush=True)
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


if __name__ == "__main__":
    main()
