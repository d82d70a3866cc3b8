#!/usr/bin/python3
"""The float32 flat-index peer on the benchmark workloads.

For every case of WORKLOADDIR/workloads.tsv the peer's exhaustive float32
squared-L2 index is filled with the code vectors that the search may choose
(frequency 1 or more) and searched for the nearest one of every training
vector, on one thread.  Its choice is then measured exactly in 64-bit
integers and compared with CASE.exact.npy, the plain search of the program:

  peer_ms       least CPU time of the search over --repeat runs (the process
                runs one thread), and peer_wall_ms the wall time of that run
  farther       training vectors for which the peer picks a code vector
                strictly farther than the exact nearest one
  tie_other     vectors for which it picks another code vector at the same
                (exact) distance
  worst_excess  the largest (peer distance - exact distance) / exact distance
  blas          the BLAS library the peer ran with (its matrix products use it)

Writes WORKLOADDIR/peer.tsv and prints the table in Markdown.

The peer is a Debian package installed for this purpose only:
  apt-get install python3-faiss
Run with the system interpreter (/usr/bin/python3), which sees that package.
"""

import argparse
import csv
import os
import sys
import time

# One thread for every numeric library the peer may use; this must be set
# before they are loaded.
for variable in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[variable] = "1"

import numpy as np  # noqa: E402

try:
    import faiss  # noqa: E402
except ImportError:
    sys.exit("peer.py: the peer is not installed (apt-get install python3-faiss; "
             "run with /usr/bin/python3)")


def exact_distances(ts, cb, picks, chunk=100000):
    out = np.empty(len(ts), dtype=np.int64)
    for begin in range(0, len(ts), chunk):
        end = min(begin + chunk, len(ts))
        difference = ts[begin:end].astype(np.int64) - cb[picks[begin:end]].astype(np.int64)
        out[begin:end] = (difference * difference).sum(axis=1)
    return out


def blas_in_use():
    """The BLAS library that the process has loaded (the peer's speed depends on it)."""
    found = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if "blas" in os.path.basename(path).lower():
                found.add(os.path.realpath(path))
    return ", ".join(sorted(found)) or "none found"


def measure(directory, case, repeat):
    ts = np.load(os.path.join(directory, case["training_set"] + ".npy"))
    cb = np.load(os.path.join(directory, case["codebook"] + ".npy"))
    freq = np.load(os.path.join(directory, case["codebook"] + ".freq.npy"))[:, 0]
    exact = np.load(os.path.join(directory, case["case"] + ".exact.npy"))
    eligible = np.flatnonzero(freq >= 1)
    queries = np.ascontiguousarray(ts, dtype=np.float32)

    index = faiss.IndexFlatL2(cb.shape[1])
    index.add(np.ascontiguousarray(cb[eligible], dtype=np.float32))
    best = best_wall = float("inf")
    labels = None
    for _ in range(repeat):
        began, began_cpu = time.perf_counter(), time.process_time()
        _, found = index.search(queries, 1)
        cpu = time.process_time() - began_cpu
        if cpu < best:
            best, best_wall = cpu, time.perf_counter() - began
        labels = found
    picks = eligible[labels[:, 0]]

    peer_distance = exact_distances(ts, cb, picks)
    exact_index, exact_distance = exact[:, 0], exact[:, 1]
    farther = peer_distance > exact_distance
    tie_other = (peer_distance == exact_distance) & (picks != exact_index)
    nearer = int((peer_distance < exact_distance).sum())  # would be a fault of the exact file
    excess = np.where(farther,
                      (peer_distance - exact_distance) / np.maximum(exact_distance, 1), 0.0)
    return {
        "case": case["case"],
        "vectors": len(ts),
        "peer_ms": round(best * 1000, 1),
        "peer_wall_ms": round(best_wall * 1000, 1),
        "farther": int(farther.sum()),
        "tie_other": int(tie_other.sum()),
        "nearer": nearer,
        "worst_excess": float(excess.max()) if len(excess) else 0.0,
        "blas": blas_in_use(),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("workloads", help="directory written by talivo_workloads")
    parser.add_argument("--repeat", type=int, default=3, help="searches per case (best is kept)")
    parser.add_argument("--case", action="append", help="only these cases (repeatable)")
    arguments = parser.parse_args()
    faiss.omp_set_num_threads(1)

    with open(os.path.join(arguments.workloads, "workloads.tsv"), newline="") as manifest:
        cases = list(csv.DictReader(manifest, delimiter="\t"))
    if arguments.case:
        cases = [case for case in cases if case["case"] in arguments.case]

    rows = []
    for case in cases:
        print(f"peer: {case['case']}", file=sys.stderr, flush=True)
        rows.append(measure(arguments.workloads, case, arguments.repeat))

    fields = ["case", "vectors", "peer_ms", "peer_wall_ms", "farther", "tie_other", "nearer", "worst_excess", "blas"]
    with open(os.path.join(arguments.workloads, "peer.tsv"), "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=fields, delimiter="\t")
        writer.writeheader()
        writer.writerows(rows)

    print("| case | vectors | peer search CPU ms | farther than exact | other code vector at equal "
          "distance | worst excess |")
    print("|---|---:|---:|---:|---:|---:|")
    for row in rows:
        print(f"| {row['case']} | {row['vectors']} | {row['peer_ms']} | {row['farther']} | "
              f"{row['tie_other']} | {row['worst_excess']:.2e} |")
        if row["nearer"]:
            print(f"peer.py: {row['case']}: {row['nearer']} vectors nearer than the exact "
                  "result (the exact file is wrong)", file=sys.stderr)


if __name__ == "__main__":
    main()
