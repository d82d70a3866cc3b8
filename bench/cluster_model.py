#!/usr/bin/python3
"""On paper: talivo-train on a cluster, its collective steps as Open MPI runs them.

Each of P processes holds N / P vectors and computes for N / P times a
measured time per vector; between the computations the processes meet in
collective steps, each of which costs, per sequential message step,
ALPHA (the one-way delay of the link plus the software's own cost of a
message) plus the step's bytes over the link's bandwidth B.

The collectives of a run, as the code makes them ("now"; counted by the
test CollectiveStepsOfIterationsTrialsAndSeeding of
tests/cluster_train_test.cpp):

  k-means iteration   one allreduce: the partition totals, K x (D + 1)
                      64-bit words, with the error, the moved count and a
                      hash of the partitioning (6 words more): 1
  seeding             8 small collectives of the checks before it, 3 for the
                      first code vector; then per code vector after the
                      first: the candidates (an allreduce of DRAWS x (D + 1)
                      words, DRAWS = 2 + the n >= 1 with ceil(e^n) <= K) and
                      every process's gains for them (an allgather of DRAWS x
                      16 bytes): 2 (K - 1); or, from 100,000 vectors and 64
                      per code vector, in 5 rounds: each round's 2 K draws
                      (an allreduce of 2 K x (D + 1) words) and the errors (an
                      allgather of 16 bytes), the pool's weights (1 + 10 K
                      words) and the errors at the seeds: 15 in all
  random swap trial   the draws with the first four places (1 + 4 D words),
                      the changed partitions with the totals of every
                      partition after each of its three passes (K x (D + 2)
                      words each) and the change of the error (8 words): 5

and as they were before (commit a8cfb7d, "before"; counted with a PMPI
wrapper on 2 processes, K = 256, dimension 16):

  k-means iteration   one allreduce of the partition totals, K x (D + 1)
                      words, and three small blocking sums (the error, the
                      moved count, the error of the partitioning): 4
  seeding             per code vector after the first: the running sum
                      before this process (an allgather of 16 bytes), the
                      candidates and their gains (an allreduce of DRAWS x 32
                      bytes): 3 (K - 1), plus 4 for the first code vector
  random swap trial   the draw (8 bytes), the new place (D words), the
                      dirty partitions of its three passes (K words each,
                      and once more for the repair), the totals of the dirty
                      partitions in its three centroid steps (about 7 x
                      (D + 1) words each) and the decision (64 bytes): 10
                      small allreduces

How Open MPI 4.1 runs them (its tuned component's fixed decisions; P
processes, m bytes, L = ceil(log2 P)):

  allreduce, m < --switch bytes (default 10000): recursive doubling, L steps
      of m bytes, 2 more steps when P is not a power of two (the extra
      processes fold in and get the result)
  allreduce, m >= --switch: reduce-scatter + allgather (Rabenseifner),
      2 L steps carrying 2 (P - 1) / P x m bytes in all (+ 2 steps of m / 2
      when P is not a power of two)
  allgather of a few bytes: recursive doubling (P a power of two) or Bruck,
      L steps

so on 2 processes a k-means iteration of before was 2 + 3 = 5 sequential
steps, on 4 processes 4 + 6 = 10.  Compute: --iteration-ns per vector per
iteration, --seeding-ns per vector per code vector, --trial-ns per vector
per trial, each divided by P (the measured figures of bench/RESULTS.md, one
process of 15 threads on the photographs).

usage examples:
  bench/cluster_model.py                       the 10^9 and 10^10 tables
  bench/cluster_model.py --check -P 2 -N 200000 --delay-ms 4.6 --mbit 900
                                               one configuration's times

The training set file keeps its entry count in 32 bits: one file holds at
most 2^31 - 1 vectors, so 10^10 vectors need several files (or a wider
header); the model counts vectors, not files.
"""
import argparse
import math


def draws_per_code_vector(k):
    draws = 2
    for n in range(1, 19):  # the program's table: ceil(e^n) up to 65659970
        if k >= math.ceil(math.e**n):
            draws += 1
    return draws


def steps_of_allreduce(m, p, switch):
    """(sequential steps, bytes sent along them) of an allreduce of m bytes."""
    if p <= 1:
        return 0, 0.0
    levels = math.floor(math.log2(p))
    extra = 0 if 2**levels == p else 2
    if m < switch:
        return levels + extra, (levels + extra) * m
    q = 2**levels
    return 2 * levels + extra, 2 * (q - 1) / q * m + (m if extra else 0)


def steps_of_allgather(m, p):
    if p <= 1:
        return 0, 0.0
    levels = math.ceil(math.log2(p))
    return levels, (p - 1) * m


class Link:
    def __init__(self, delay_ms, overhead_us, mbit, switch):
        self.alpha = delay_ms * 1e-3 + overhead_us * 1e-6
        self.bytes_per_s = mbit * 1e6 / 8
        self.switch = switch

    def time(self, collectives, p):
        """Seconds and sequential steps of a list of ("R"|"G", bytes)."""
        seconds = 0.0
        steps = 0
        for kind, m in collectives:
            s, b = (steps_of_allreduce(m, p, self.switch) if kind == "R"
                    else steps_of_allgather(m, p))
            steps += s
            seconds += s * self.alpha + b / self.bytes_per_s
        return seconds, steps


def iteration_collectives(k, dim, now):
    if now:
        return [("R", 8 * (k * (dim + 1) + 6))]
    return [("R", 8 * k * (dim + 1)), ("R", 8), ("R", 8), ("R", 32)]


ROUNDS = 5
SMALLEST_FOR_ROUNDS = 100000


def seeding_collectives(k, dim, now, n=0):
    draws = draws_per_code_vector(k)
    if now:
        # Before the seeding, the checks of the input and of the fixed point
        # (a share's first entry, the process with a fault, the weight, the
        # distinct vectors, the element range: 8 small collectives), which
        # the runs' first report counts with the seeding; then the first code
        # vector: its draw (gathered with the vector counts), the vector
        # shared, the errors gathered.
        first = [("R", 16)] * 8 + [("G", 16), ("R", 8 * (dim + 1)), ("G", 16)]
        if n >= SMALLEST_FOR_ROUNDS and n >= 64 * k:
            # In rounds: each round's 2 K draws shared and the errors
            # gathered; the pool's weights; the errors at the seeds.
            pool = 1 + ROUNDS * 2 * k
            rounds = [("R", 8 * 2 * k * (dim + 1)), ("G", 16)] * ROUNDS
            return first + rounds + [("R", 8 * pool), ("G", 16)]
        return first + [("R", 8 * draws * (dim + 1)), ("G", 16 * draws)] * (k - 1)
    first = [("G", 16), ("R", 32), ("R", 8 * (dim + 1)), ("R", 32)]
    step = [("G", 16), ("R", 8 * draws * (dim + 1)), ("R", 32 * draws)]
    return first + step * (k - 1)


def trial_collectives(k, dim, now):
    if now:
        return [("R", 8 * (1 + 4 * dim))] + [("R", 8 * k * (dim + 2))] * 3 + [("R", 64)]
    dirty = 8 * 7 * (dim + 1)
    return ([("R", 8), ("R", 8 * dim)] + [("R", 8 * k)] * 4 + [("R", dirty)] * 3 +
            [("R", 64)])


def parse():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mbit", type=float, default=10000,
                        help="link bandwidth, Mbit/s (default 10000)")
    parser.add_argument("--delay-ms", type=float, nargs="+", default=[0.01, 0.05],
                        help="one-way delay of a message, ms (default 0.01 0.05)")
    parser.add_argument("--overhead-us", type=float, default=0.0,
                        help="software cost of a message step, us (default 0)")
    parser.add_argument("-P", "--processes", type=int, nargs="+",
                        default=[16, 64, 256, 1024])
    parser.add_argument("-N", "--vectors", type=float, nargs="+", default=[1e9, 1e10])
    parser.add_argument("-K", "--k", type=int, default=256)
    parser.add_argument("-D", "--dim", type=int, default=16)
    parser.add_argument("--iteration-ns", type=float, default=42.1,
                        help="compute per vector per k-means iteration, ns (default 42.1)")
    parser.add_argument("--seeding-ns", type=float, default=15.4,
                        help="compute per vector per code vector of the seeding, ns")
    parser.add_argument("--trial-ns", type=float, default=38.2,
                        help="compute per vector per swap trial, ns (default 38.2)")
    parser.add_argument("--collectives", choices=["now", "before"], default="now",
                        help="the collectives of the code now, or of commit a8cfb7d")
    parser.add_argument("--switch", type=float, default=10000,
                        help="allreduce bytes from which Open MPI takes reduce-scatter + "
                             "allgather (default 10000)")
    parser.add_argument("--check", action="store_true",
                        help="print the communication of one configuration per delay")
    return parser.parse_args()


def main():
    a = parse()
    now = a.collectives == "now"
    # The seeding's collectives depend on the set's size (rounds from
    # SMALLEST_FOR_ROUNDS vectors); its compute is that of K code vectors,
    # one pass each, an upper bound for the rounds.
    def work_for(n):
        return {
            "iteration": (iteration_collectives(a.k, a.dim, now), a.iteration_ns),
            "trial": (trial_collectives(a.k, a.dim, now), a.trial_ns),
            "seeding": (seeding_collectives(a.k, a.dim, now, n), a.seeding_ns * a.k),
        }
    if a.check:
        for p in a.processes:
            for delay in a.delay_ms:
                link = Link(delay, a.overhead_us, a.mbit, a.switch)
                cells = []
                for name, (collectives, _) in work_for(a.vectors[0]).items():
                    seconds, steps = link.time(collectives, p)
                    cells.append(f"{name} {seconds * 1e3:.2f} ms in {steps} steps")
                print(f"P={p} delay={delay:g} ms {a.mbit:g} Mbit/s {a.collectives}: " +
                      ", ".join(cells))
        return
    print(f"{a.collectives} collectives; K = {a.k}, dimension {a.dim}; {a.mbit:g} Mbit/s;"
          f" compute {a.iteration_ns:g} ns a vector an iteration, {a.trial_ns:g} a trial,"
          f" {a.seeding_ns:g} a code vector of the seeding")
    print()
    delays = " | ".join(f"{label} ms ({d:g} ms)" for d in a.delay_ms
                        for label in ("iteration comm", "trial comm", "seeding comm"))
    print(f"| vectors | processes | iteration compute ms | trial compute ms |"
          f" seeding compute s | steps: iteration, trial, seeding | {delays} |"
          f" iteration compute share ({a.delay_ms[-1]:g} ms) |")
    print("|---:|---:|---:|---:|---:|---|" + "---:|" * (3 * len(a.delay_ms) + 1))
    for n in a.vectors:
        work = work_for(n)
        for p in a.processes:
            compute = {name: n / p * ns * 1e-9 for name, (_, ns) in work.items()}
            links = [Link(d, a.overhead_us, a.mbit, a.switch) for d in a.delay_ms]
            steps = [str(links[0].time(c, p)[1]) for c, _ in work.values()]
            comm = []
            for link in links:
                for name, (c, _) in work.items():
                    comm.append(link.time(c, p)[0])
            last = links[-1].time(work["iteration"][0], p)[0]
            share = 100 * compute["iteration"] / (compute["iteration"] + last)
            cells = " | ".join(f"{t * 1e3:.3f}" for t in comm)
            print(f"| 10^{round(math.log10(n))} | {p} | {compute['iteration'] * 1e3:.1f} |"
                  f" {compute['trial'] * 1e3:.1f} | {compute['seeding']:.2f} |"
                  f" {', '.join(steps)} | {cells} | {share:.2f} % |")
    print()


if __name__ == "__main__":
    main()
