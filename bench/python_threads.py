#!/usr/bin/python3
"""Two Python threads calling talivo.assign at once, against one call.

  python_threads.py BUILDDIR [--repeat N]

1,000,000 x 16 uint8 vectors (seed 1) against 1,024 code vectors drawn from
them; each call on one library thread (threads=1).  Prints, per repeat, the
wall time of one call, of two calls on two Python threads at once, and their
ratio (1.0: the two overlap completely; 2.0: they take turns).  Run with the
system interpreter.
"""

import argparse
import os
import statistics
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import numpy as np
    import talivo

    rng = np.random.default_rng(1)
    x = rng.integers(0, 256, size=(1_000_000, 16)).astype(np.uint8)
    code = x[rng.choice(len(x), 1024, replace=False)].copy()
    talivo.assign(x[:1000], code, threads=1)

    def one():
        talivo.assign(x, code, threads=1)

    ratios = []
    for _ in range(args.repeat):
        begin = time.perf_counter()
        one()
        single = time.perf_counter() - begin
        threads = [threading.Thread(target=one) for _ in range(2)]
        begin = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        both = time.perf_counter() - begin
        ratios.append(both / single)
        print(f"one call {single:.3f} s, two at once {both:.3f} s, ratio {both / single:.2f}")
    print(f"median ratio {statistics.median(ratios):.2f}")


if __name__ == "__main__":
    main()
