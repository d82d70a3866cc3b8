#!/usr/bin/python3
"""Training on float data: talivo's scale="auto" against the same data scaled by hand
to 16 bits and against scikit-learn's float KMeans with one start.

  python_float.py BUILDDIR [--seeds N]

Generated sets (fixed seeds): an iris-sized one (150 x 4, 3 clusters), a
10-D one (5,000 x 10, 25 overlapping clusters of unlike
spread), a 2-D one (5,000 x 2, 20 clusters) and a 16-D one of unlike
column ranges (20,000 x 16, 32 clusters); k is the number of clusters.  For
each of N seeds:

  auto     talivo.Quantizer(k, random_state=seed).fit(x): the map chosen by the
           package, training on its integers, the centres mapped back
  by hand  the integers rint((x - column minimum) * 65535 / widest range),
           talivo.train(ints, k, random_state=seed), the centres mapped back
  KMeans   sklearn.cluster.KMeans(k, n_init=1, random_state=seed)

The error is the float sum of squared distances of every sample to its
centre (KMeans: inertia_).  Printed: the mean error of each over the seeds,
the worst relative difference of auto against by hand, and the mean ratio
of auto to KMeans; the seconds of one fit (median) and the load average.
Run with the system interpreter.
"""

import argparse
import os
import statistics
import sys
import time


def sets(np):
    rng = np.random.default_rng(2027)
    out = []
    centers = rng.normal(0, 1.5, size=(3, 4)) * [1.0, 0.5, 2.0, 0.8] + [5.8, 3.0, 3.7, 1.2]
    out.append(("iris-sized 150 x 4", 3, centers[rng.integers(0, 3, 150)]
                + rng.normal(0, 0.35, size=(150, 4))))
    centers = rng.normal(0, 3, size=(25, 10))
    spread = rng.uniform(0.5, 1.5, size=25)
    labels = rng.integers(0, 25, 5000)
    out.append(("10-D 5,000 x 10", 25, centers[labels]
                + rng.normal(0, 1, size=(5000, 10)) * spread[labels, None]))
    centers = rng.uniform(0, 100, size=(20, 2))
    labels = rng.integers(0, 20, 5000)
    out.append(("2-D 5,000 x 2", 20, centers[labels] + rng.normal(0, 4, size=(5000, 2))))
    scales = np.geomspace(0.1, 100, 16)
    centers = rng.normal(0, 1, size=(32, 16)) * scales
    labels = rng.integers(0, 32, 20000)
    out.append(("16-D 20,000 x 16, ranges 0.1..100", 32, centers[labels]
                + rng.normal(0, 0.3, size=(20000, 16)) * scales))
    return out


def error(np, x, centers):
    d2 = ((x[:, None, :] - centers[None, :, :]) ** 2).sum(-1)
    return float(d2.min(1).sum())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seeds", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import numpy as np
    import talivo
    from sklearn.cluster import KMeans

    print(f"load average at start: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print("| set | k | auto | by hand | auto / by hand - 1 (worst) | KMeans n_init=1 | auto / KMeans |"
          " seconds (auto, KMeans) |")
    print("|---|---|---|---|---|---|---|---|")
    for name, k, x in sets(np):
        auto, hand, km, t_auto, t_km, worst = [], [], [], [], [], 0.0
        low = x.min(0)
        scale = 65535 / (x.max(0) - low).max()
        ints = np.rint((x - low) * scale).astype(np.uint16)
        for seed in range(1, args.seeds + 1):
            start = time.perf_counter()
            q = talivo.Quantizer(k, random_state=seed).fit(x)
            t_auto.append(time.perf_counter() - start)
            auto.append(error(np, x, q.cluster_centers_))
            r = talivo.train(ints, k, random_state=seed)
            hand.append(error(np, x, r.codebook / scale + low))
            worst = max(worst, abs(auto[-1] / hand[-1] - 1))
            start = time.perf_counter()
            m = KMeans(n_clusters=k, n_init=1, random_state=seed).fit(x)
            t_km.append(time.perf_counter() - start)
            km.append(float(m.inertia_))
        mean = statistics.mean
        print(f"| {name} | {k} | {mean(auto):.6g} | {mean(hand):.6g} | {worst:.2%} | "
              f"{mean(km):.6g} | {mean(a / b for a, b in zip(auto, km)):.4f} | "
              f"{statistics.median(t_auto):.3f}, {statistics.median(t_km):.3f} |")
    print(f"load average at end: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
