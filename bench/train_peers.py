#!/usr/bin/python3
"""k-means peers against talivo-train on one training set.

For a version 2 training set file (unnamed entries; the photograph
workloads) and each number of code vectors, trains
  sklearn   scikit-learn's KMeans: k-means++, one initialisation, Lloyd
  faiss     the similarity-search library's Kmeans on all vectors (its
            subsample limit lifted), 25 iterations
  scipy     SciPy's kmeans2 with minit='++' and --scipy-iter iterations
  breathing breathing k-means (Fritzke 2020, arXiv 2006.15666) on top of
            scikit-learn's KMeans, m = --breathing-m, written here from the
            paper's description (run_breathing)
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


def nearest_two(vectors, centroids):
    """Each vector's nearest centroid, its squared distance and the squared
    distance to the second nearest (infinite with one centroid)."""
    import numpy as np
    c = centroids.astype(np.float64)
    cc = (c * c).sum(axis=1)
    first = np.empty(len(vectors), dtype=np.int64)
    d1 = np.empty(len(vectors))
    d2 = np.empty(len(vectors))
    for start in range(0, len(vectors), 16384):
        x = vectors[start:start + 16384].astype(np.float64)
        d = np.maximum((x * x).sum(axis=1)[:, None] - 2.0 * x @ c.T + cc[None, :], 0.0)
        rows = np.arange(len(x))
        best = d.argmin(axis=1)
        first[start:start + len(x)] = best
        d1[start:start + len(x)] = d[rows, best]
        if c.shape[0] > 1:
            d[rows, best] = np.inf
            d2[start:start + len(x)] = d.min(axis=1)
        else:
            d2[start:start + len(x)] = np.inf
    return first, d1, d2


def run_breathing(vectors, weights, k, threads, seed, m=5, theta=1e-4):
    """Breathing k-means as the paper describes it: k-means++ and k-means
    (scikit-learn, one start), then breathing cycles until m reaches 0.  A
    cycle breathes in (m new centroids, each beside one of the m centroids
    of the largest weighted error, offset by a small random vector of the
    scale of the set's root mean squared error) and runs k-means with k + m
    centroids; then breathes out (removes the m centroids of the least
    utility, the error their removal adds with every member going to its
    second nearest, skipping a centroid that is the nearest neighbour of one
    removed in the same cycle) and runs k-means with k again.  A cycle that
    lowers the best error by more than theta (relative) is kept with m as
    it is; otherwise the best solution stays and m falls by one.  Returns
    the best centroids, the seconds and the cycles."""
    import numpy as np
    from sklearn.cluster import KMeans
    from threadpoolctl import threadpool_limits
    rng = np.random.default_rng(seed)

    def lloyd(init):
        model = KMeans(n_clusters=len(init), init=init, n_init=1, algorithm="lloyd")
        model.fit(vectors, sample_weight=weights)
        return model.cluster_centers_

    def error_of(centroids):
        _, d1, _ = nearest_two(vectors, centroids)
        return float((d1 * weights).sum())

    with threadpool_limits(limits=threads):
        begin = time.perf_counter()
        model = KMeans(n_clusters=k, init="k-means++", n_init=1, random_state=seed,
                       algorithm="lloyd")
        model.fit(vectors, sample_weight=weights)
        best = model.cluster_centers_
        best_error = error_of(best)
        cycles = 0
        while m > 0:
            cycles += 1
            first, d1, d2 = nearest_two(vectors, best)
            # Breathe in: beside the centroids of the largest error.
            errors = np.bincount(first, weights=d1 * weights, minlength=len(best))
            grown = np.argsort(-errors, kind="stable")[:m]
            scale = np.sqrt(best_error / weights.sum() / vectors.shape[1])
            offsets = rng.standard_normal((len(grown), vectors.shape[1])) * 0.01 * scale
            more = lloyd(np.vstack([best, best[grown] + offsets]))
            # Breathe out: the least useful, not two neighbours at once.
            first, d1, d2 = nearest_two(vectors, more)
            utility = np.bincount(first, weights=(d2 - d1) * weights, minlength=len(more))
            cc = (more * more).sum(axis=1)
            between = cc[:, None] - 2.0 * more @ more.T + cc[None, :]
            np.fill_diagonal(between, np.inf)
            neighbour = between.argmin(axis=1)
            removed = []
            frozen = set()
            for c in np.argsort(utility, kind="stable"):
                if len(removed) == m:
                    break
                if c in frozen:
                    continue
                removed.append(c)
                frozen.add(int(neighbour[c]))
            kept = np.delete(more, removed, axis=0)
            if len(kept) != k:  # too many frozen: the least useful of the rest
                rest = [c for c in np.argsort(utility, kind="stable") if c not in removed]
                kept = np.delete(more, removed + rest[:len(kept) - k], axis=0)
            trained = lloyd(kept)
            error = error_of(trained)
            if error < best_error * (1 - theta):
                best, best_error = trained, error
            else:
                m -= 1
        seconds = time.perf_counter() - begin
    return best, seconds, cycles


def run_talivo(program, path, k, method, threads=0, trials=0, seed=1):
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "trained")
        begin = time.perf_counter()
        result = subprocess.run([program, f"-M{method}", f"-K{k}", f"-T{threads}", f"-I{trials}",
                                 f"-S{seed}", "-Q1", path, out],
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
    parser.add_argument("--breathing-m", type=int, default=5)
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
                                                    threads, trials, args.seed)
                        shown = threads if threads > 0 else os.cpu_count()
                        print(f"| {name} | {k} | {label} | {shown} | to a fixed point | "
                              f"{error:.4f} | {error:.4f} | {seconds:.1f} |", flush=True)
                continue
            for threads in args.threads if peer != "scipy" else [1]:
                if peer == "sklearn":
                    c, s, it = run_sklearn(vectors, weights, k, threads, args.seed)
                elif peer == "faiss":
                    c, s, it = run_faiss(vectors, weights, k, threads, args.seed)
                elif peer == "breathing":
                    c, s, cycles = run_breathing(vectors, weights, k, threads, args.seed,
                                                 args.breathing_m)
                    it = f"{cycles} cycles"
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
