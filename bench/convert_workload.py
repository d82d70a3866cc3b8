"""Writes the workload of the talivo-convert benchmark: NPY_PATH, an int32
.npy array of N vectors of dimension 16 in 20 clusters whose coordinates
reach about 10^6 (beyond two bytes per element), from a fixed seed.

    /usr/bin/python3 bench/convert_workload.py NPY_PATH [N]
"""
import array
import random
import sys

DIMENSION = 16
CLUSTERS = 20


def main():
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2_000_000
    generator = random.Random(20261224)
    centres = [[generator.randrange(50_000, 950_000) for _ in range(DIMENSION)]
               for _ in range(CLUSTERS)]
    values = array.array("i")
    for i in range(count):
        centre = centres[generator.randrange(CLUSTERS)]
        values.extend(c + int(generator.gauss(0, 20_000)) for c in centre)
    header = "{'descr': '<i4', 'fortran_order': False, 'shape': (%d, %d), }" % (count, DIMENSION)
    header += " " * ((64 - (10 + len(header) + 1) % 64) % 64) + "\n"
    with open(path, "wb") as out:
        out.write(b"\x93NUMPY\x01\x00" + len(header).to_bytes(2, "little") + header.encode())
        if sys.byteorder != "little":
            values.byteswap()
        values.tofile(out)


if __name__ == "__main__":
    main()
