#!/usr/bin/env python3
"""A training set above 4 GiB, converted both ways by the program.

Writes into DIR (which needs about 9 GB free):
  large.ts     1,120,000 named vectors of 32 x 32 elements of 4 bytes: 4.29 GiB,
               so that entry offsets pass 2^31 and 2^32 bytes; elements cost
               4 bytes in the file and in memory alike
  large.cb     16 code vectors, element values j * 1000
  expected.pa  the partitioning the program must write for them
  expected.cb  the codebook the program must write for that partitioning
then runs, each under /usr/bin/time -v,
  PROGRAM -O large large.cb out.pa      and compares out.pa with expected.pa
  PROGRAM -O large expected.pa out.cb   and compares out.cb with expected.cb
and prints the wall and CPU time and the peak resident set of each run.
The files are removed at the end unless --keep is given.

Vector i belongs to cluster j = i mod 16; its element k is j * 1000 plus or
minus (1 + k mod 7), the sign alternating between the cluster's members, so
that the nearest code vector is j's and the centroid of a cluster is exactly
j * 1000 (each cluster has an even number of members).

usage: bench/large_file.py PROGRAM DIR [--keep]
"""
import filecmp
import os
import re
import struct
import subprocess
import sys
import time

VECTORS = 1_120_000
SIDE = 32
DIMENSION = SIDE * SIDE
CLUSTERS = 16
SEPARATOR = b"-" * 37 + b"\n"


def elements(values):
    return struct.pack(">%di" % len(values), *values)


def write_files(directory):
    blocks = {}
    for j in range(CLUSTERS):
        for sign in (1, -1):
            blocks[j, sign] = elements([j * 1000 + sign * (1 + k % 7) for k in range(DIMENSION)])
    freq = struct.pack(">i", 1)
    header = b"VQ TRAINING SET 2.0\n%d\n%d\n%d\n%d\n4\n0\n0\n0\n" % (SIDE, SIDE, VECTORS, VECTORS)
    with open(os.path.join(directory, "large.ts"), "wb", buffering=1 << 22) as ts, open(
        os.path.join(directory, "expected.pa"), "wb", buffering=1 << 22
    ) as pa:
        ts.write(header + SEPARATOR)
        pa.write(b"VQ PARTITIONING 2.0\n%d\n%d\n" % (CLUSTERS, VECTORS) + SEPARATOR)
        chunk, lines = [], []
        for i in range(VECTORS):
            j = i % CLUSTERS
            sign = 1 if (i // CLUSTERS) % 2 == 0 else -1
            name = b"v%d" % i
            chunk += [name, b"\0", blocks[j, sign], freq]
            lines.append(b"%d %s\n" % (j + 1, name))
            if len(lines) == 10000:
                ts.write(b"".join(chunk))
                pa.write(b"".join(lines))
                chunk, lines = [], []
        ts.write(b"".join(chunk))
        pa.write(b"".join(lines))

    def codebook(name, freq_of):
        with open(os.path.join(directory, name), "wb") as cb:
            total = sum(freq_of(j) for j in range(CLUSTERS))
            cb.write(b"VQ CODEBOOK 2.0\n%d\n%d\n%d\n%d\n4\n0\n0\n0\n" % (SIDE, SIDE, CLUSTERS, total))
            cb.write(SEPARATOR)
            for j in range(CLUSTERS):
                cb.write(b"\0" + elements([j * 1000] * DIMENSION) + struct.pack(">i", freq_of(j)))

    codebook("large.cb", lambda j: 1)
    codebook("expected.cb", lambda j: VECTORS // CLUSTERS)


def run(program, directory, args):
    timing = os.path.join(directory, "time.txt")
    result = subprocess.run(
        ["/usr/bin/time", "-v", "-o", timing, program] + args,
        cwd=directory,
        capture_output=True,
    )
    text = open(timing).read()
    os.remove(timing)
    user = float(re.search(r"User time \(seconds\): ([0-9.]+)", text).group(1))
    system = float(re.search(r"System time \(seconds\): ([0-9.]+)", text).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return result, seconds, user + system, peak


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, directory = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    keep = "--keep" in sys.argv[3:]
    os.makedirs(directory, exist_ok=True)
    start = time.monotonic()
    write_files(directory)
    size = os.path.getsize(os.path.join(directory, "large.ts"))
    print("generated large.ts: %d bytes (%.2f GiB) in %.0f s" % (size, size / 2**30, time.monotonic() - start))
    ok = True
    for args, output, expected in (
        (["-O", "large", "large.cb", "out.pa"], "out.pa", "expected.pa"),
        (["-O", "large", "expected.pa", "out.cb"], "out.cb", "expected.cb"),
    ):
        result, wall, cpu, peak = run(program, directory, args)
        same = result.returncode == 0 and filecmp.cmp(
            os.path.join(directory, output), os.path.join(directory, expected), shallow=False
        )
        ok = ok and same
        print(
            "talivo %s: status %d, %s, wall %.1f s, CPU %.1f s, peak RSS %.2f GiB%s"
            % (
                " ".join(args),
                result.returncode,
                "output as expected" if same else "OUTPUT DIFFERS",
                wall,
                cpu,
                peak / 2**20,
                (", stdout " + result.stdout.decode(errors="replace")) if result.stdout else "",
            )
        )
    if not keep:
        for name in ("large.ts", "large.cb", "expected.pa", "expected.cb", "out.pa", "out.cb"):
            try:
                os.remove(os.path.join(directory, name))
            except FileNotFoundError:
                pass
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
