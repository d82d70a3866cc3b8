#!/usr/bin/python3
"""talivo.assign against its peers on 1,000,000 x 16 uint8 vectors and 1,024 code vectors.

  python_assign.py BUILDDIR PHOTODIR [--repeat N]

Cases: the photographs (PHOTODIR/photos-4x4.ts and photos-1024.cb, from
bench/photographs.sh) and a synthetic set of the same size (64 clusters of
uint8 blocks, code vectors drawn from the set, seed 1).  For each case, on one
thread and on all CPUs, the median wall time of N runs of:

  talivo.assign      the module of BUILDDIR/python, in place on the uint8 array
  sklearn predict    KMeans.predict with the code vectors as cluster centres
                     (its float64 copy of the input included; the estimator
                     is made before the timing)
  faiss flat         IndexFlatL2 on float32 (the float32 copy included; the
                     index is filled before the timing)
  program            talivo -O TS CB PA, the whole run with its files

and how many labels differ from talivo's exact ones.  Then the cost of a
small call (1,000 vectors), and the peak memory of talivo.assign against the
input array, each in a fresh process.  Run with the system interpreter.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ALL = os.cpu_count()


def load(build, photos):
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np
    import talivo
    cases = []
    ts = os.path.join(photos, "photos-4x4.ts")
    cb = os.path.join(photos, "photos-1024.cb")
    if os.path.exists(ts) and os.path.exists(cb):
        cases.append(("photographs", talivo.read(ts).vectors, talivo.read(cb).vectors, ts, cb))
    rng = np.random.default_rng(1)
    centres = rng.integers(0, 256, size=(64, 16))
    x = np.clip(centres[rng.integers(0, 64, size=1_000_000)] + rng.normal(0, 12, size=(1_000_000, 16)),
                0, 255).astype(np.uint8)
    code = x[rng.choice(len(x), 1024, replace=False)].copy()
    tmp = tempfile.mkdtemp(prefix="talivo-bench-")
    talivo.write_training_set(os.path.join(tmp, "synthetic.ts"), x, block_shape=(4, 4))
    talivo.write_codebook(os.path.join(tmp, "synthetic.cb"), code, block_shape=(4, 4))
    cases.append(("synthetic", x, code, os.path.join(tmp, "synthetic.ts"), os.path.join(tmp, "synthetic.cb")))
    return talivo, cases


def median_time(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def peers(threads):
    """For each peer, a function that prepares its search of the code vectors
    and returns the search of a set of vectors (None where a peer is missing)."""
    import numpy as np
    out = {}
    try:
        from sklearn.cluster import KMeans
        from threadpoolctl import threadpool_limits

        def sklearn_prepare(code):
            km = KMeans(n_clusters=len(code), init=code.astype(np.float64), n_init=1, max_iter=1)
            km.fit(code.astype(np.float64))
            km.cluster_centers_ = code.astype(np.float64)

            def predict(x):
                with threadpool_limits(threads):
                    return km.predict(x.astype(np.float64))
            return predict
        out["sklearn predict"] = sklearn_prepare
    except ImportError:
        out["sklearn predict"] = None
    try:
        import faiss

        def faiss_prepare(code):
            faiss.omp_set_num_threads(threads)
            index = faiss.IndexFlatL2(code.shape[1])
            index.add(code.astype(np.float32))

            def search(x):
                faiss.omp_set_num_threads(threads)
                return index.search(x.astype(np.float32), 1)[1][:, 0]
            return search
        out["faiss flat"] = faiss_prepare
    except ImportError:
        out["faiss flat"] = None
    return out


def program_time(build, ts, cb, threads, repeat):
    program = os.path.join(build, "programs", "talivo")
    out = tempfile.mktemp(suffix=".pa")
    env = dict(os.environ, TALIVO_THREADS=str(threads))
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run([program, "-O", ts, cb, out], check=True, env=env, capture_output=True)
        times.append(time.perf_counter() - start)
    os.unlink(out)
    return statistics.median(times)


MEMORY_PROBE = r"""
import sys, numpy as np
sys.path.insert(0, sys.argv[1])
import talivo

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))

x = np.random.default_rng(2).integers(0, 256, size=(1_000_000, 16), dtype=np.uint8)
code = x[:1024].copy()
talivo.assign(x[:2000], code)  # the module and its threads warmed up
before = status("VmRSS:")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from the present size
labels, distances = talivo.assign(x, code, threads=int(sys.argv[2]) or None)
print(x.nbytes, status("VmHWM:") - before, labels.nbytes + distances.nbytes)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("photos")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    talivo, cases = load(args.build, args.photos)
    print(f"CPUs: {ALL}\n")
    print("| case | threads | talivo.assign | sklearn predict | faiss flat | program (whole run) | labels differing (sklearn / faiss) |")
    print("|---|---|---|---|---|---|---|")
    for name, x, code, ts, cb in cases:
        for threads in (1, ALL):
            t_talivo, (labels, _) = median_time(lambda: talivo.assign(x, code, threads=threads), args.repeat)
            cells, differing = [], []
            for peer, prepare in peers(threads).items():
                if prepare is None:
                    cells.append("not installed")
                    differing.append("-")
                    continue
                call = prepare(code)
                t, their = median_time(lambda: call(x), args.repeat)
                cells.append(f"{t:.3f} s")
                differing.append(str(int((their != labels).sum())))
            t_program = program_time(args.build, ts, cb, threads, args.repeat)
            print(f"| {name} | {threads} | {t_talivo:.3f} s | {cells[0]} | {cells[1]} | {t_program:.3f} s | {' / '.join(differing)} |")

    print("\nSmall calls: 1,000 vectors of the synthetic set, median of 200 calls, all CPUs\n")
    print("| code vectors | talivo.assign | sklearn predict | faiss flat |")
    print("|---|---|---|---|")
    _, x, code, _, _ = cases[-1]
    small = x[:1000]
    for k in (16, 1024):
        row = []
        t, _ = median_time(lambda: talivo.assign(small, code[:k]), 200)
        row.append(f"{t * 1e6:.0f} µs")
        for prepare in peers(ALL).values():
            if prepare is None:
                row.append("not installed")
                continue
            call = prepare(code[:k])
            row.append(f"{median_time(lambda: call(small), 50)[0] * 1e6:.0f} µs")
        print(f"| {k} | " + " | ".join(row) + " |")

    print("\nPeak memory of talivo.assign (1,000,000 x 16 uint8, 1,024 code vectors; growth of the resident size during the call, its peak against the size before)\n")
    print("| threads | input | growth | of which outputs (labels int32, distances int64) | growth less outputs / input |")
    print("|---|---|---|---|---|")
    for threads in (1, ALL):
        out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, os.path.join(args.build, "python"), str(threads)],
                             capture_output=True, text=True, check=True).stdout.split()
        size, growth, outputs = map(int, out)
        print(f"| {threads} | {size / 2**20:.1f} MiB | {growth / 2**20:.1f} MiB | {outputs / 2**20:.1f} MiB | "
              f"{(growth - outputs) / size:.2f} |")


if __name__ == "__main__":
    main()
