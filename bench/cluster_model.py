#!/usr/bin/python3
"""On paper: talivo-train's k-means iteration and swap trial on a cluster.

usage: bench/cluster_model.py [NAME=NS_PER_VECTOR ...] [--k K] [--dim D]
                              [--threads T] [--trial-ns NS]

NAME=NS is a measured time per k-means iteration per vector of one process
on T threads (bench/cluster.sh: the mean iteration of the plain program on
15 threads over the vectors of the set); the defaults are the figures of
bench/RESULTS.md. Each of P processes is taken to be a machine like the
measured one (T threads), holding N / P vectors, so an iteration computes
for N / P x NS. Then every process joins one allreduce of the partition
weights and element sums: K x (D + 1) 64-bit words (plus one for the error),
on a network of 10 Gbit/s and a per-message latency ALPHA of 10 and 50 us.

The allreduce (m bytes, P processes, bandwidth B):
  recursive doubling     log2(P) x (ALPHA + m / B)
  reduce-scatter + allgather (Rabenseifner)
                         2 log2(P) x ALPHA + 2 (P - 1) / P x m / B
  ring                   2 (P - 1) x ALPHA + 2 (P - 1) / P x m / B
and the model takes the fastest, as an MPI library's tuned choice does.

A random swap trial reduces about 5 vectors of K words (the changed
partitions' weights and errors in its repair and its two k-means steps),
the totals of the dirty partitions (taken as 2 x (D + 1) words) and 2 small
sums: 8 latency-bound allreduces, against its compute: --trial-ns per
vector of the set (a trial's repair and steps scan the vectors of the
partitions it changes, found through the whole set; measured on one process
of T threads: the first swap phase's seconds over its trials and vectors)
times N / P.

The training set file keeps its entry count in 32 bits: one file holds at
most 2^31 - 1 vectors, so 10^10 vectors need several files (or a wider
header); the model counts vectors, not files.
"""
import math
import sys

BANDWIDTH = 10e9 / 8  # bytes per second
ALPHAS = (10e-6, 50e-6)
PROCESSES = (16, 64, 256, 1024)
SIZES = (10**9, 10**10)


def allreduce(m, p, alpha):
    steps = math.log2(p)
    part = 2 * (p - 1) / p * m / BANDWIDTH
    return min(steps * (alpha + m / BANDWIDTH), 2 * steps * alpha + part,
               2 * (p - 1) * alpha + part)


def arguments(argv):
    options = {"--k": 256, "--dim": 16, "--threads": 15, "--trial-ns": 38.2}
    rates = {}
    it = iter(argv)
    for a in it:
        if a in options:
            options[a] = float(next(it))
        elif "=" in a:
            name, ns = a.split("=", 1)
            rates[name] = float(ns)
        else:
            sys.exit(__doc__)
    return options, rates


def iteration_table(rates, k, dim, threads):
    words = k * (dim + 1) + 1
    m = 8 * words
    print(f"k-means iteration: allreduce of {words} 64-bit words ({m / 1024:.1f} KiB);"
          f" each process {threads:g} threads; 10 Gbit/s")
    print()
    names = " | ".join(f"compute ms, {name} ({ns:g} ns)" for name, ns in rates.items())
    print(f"| vectors | processes | {names} | allreduce ms (10 us) | allreduce ms (50 us) |"
          " compute share (50 us) |")
    print("|---:|---:|" + "---:|" * (len(rates) + 3))
    fastest = min(rates.values())
    for n in SIZES:
        for p in PROCESSES:
            compute = [n / p * ns * 1e-9 for ns in rates.values()]
            r = [allreduce(m, p, a) for a in ALPHAS]
            low = n / p * fastest * 1e-9
            share = f"{100 * low / (low + r[1]):.2f} to {100 * max(compute) / (max(compute) + r[1]):.2f} %"
            cells = " | ".join(f"{c * 1e3:.1f}" for c in compute)
            print(f"| 10^{round(math.log10(n))} | {p} | {cells} | {r[0] * 1e3:.3f} |"
                  f" {r[1] * 1e3:.3f} | {share} |")
    print()


def trial_table(k, dim, trial_ns):
    small = [8 * k] * 5 + [8 * 2 * (dim + 1)] + [16, 16]
    print(f"random swap trial: {len(small)} allreduces ({sum(small) / 1024:.1f} KiB in all);"
          f" compute {trial_ns:g} ns per vector / P")
    print()
    print("| vectors | processes | compute ms | communication ms (10 us) |"
          " communication ms (50 us) | compute share (50 us) |")
    print("|---:|---:|---:|---:|---:|---:|")
    for n in SIZES:
        for p in PROCESSES:
            compute = n / p * trial_ns * 1e-9
            c = [sum(allreduce(m, p, a) for m in small) for a in ALPHAS]
            print(f"| 10^{round(math.log10(n))} | {p} | {compute * 1e3:.1f} |"
                  f" {c[0] * 1e3:.3f} | {c[1] * 1e3:.3f} |"
                  f" {100 * compute / (compute + c[1]):.2f} % |")
    print()


def main():
    options, rates = arguments(sys.argv[1:])
    if not rates:
        rates = {"photographs": 42.1, "synthetic": 133.4}
    k, dim = int(options["--k"]), int(options["--dim"])
    iteration_table(rates, k, dim, options["--threads"])
    trial_table(k, dim, options["--trial-ns"])


if __name__ == "__main__":
    main()
