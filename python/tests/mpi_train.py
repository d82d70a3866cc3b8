"""Run under mpirun by test_talivo.py: a training of shares on every process
against the training of the whole set on one; prints "same" on rank 0 when
every result and every error is the one process's."""

import numpy as np
from mpi4py import MPI

import talivo

comm = MPI.COMM_WORLD
rank, size = comm.Get_rank(), comm.Get_size()
rng = np.random.default_rng(5)
n = 1001
ints = rng.integers(0, 256, size=(n, 6)).astype(np.uint8)
ints[500:520] = ints[:20]
floats = rng.normal(0, 1, size=(n, 6)) * np.linspace(1, 30, 6)
weights = rng.integers(0, 4, size=n)
# Shares of unequal length, unlike the library's own split; the last may be empty.
cuts = [0] + [int(n * (r / size) ** 1.5) for r in range(1, size)] + [n]
if size == 3:
    cuts[2] = n
low, high = cuts[rank], cuts[rank + 1]

for data in (ints, floats):
    for method in ("k-means", "random swap"):
        share = talivo.train(data[low:high], 9, weights[low:high], method=method, trials=15,
                             random_state=4, threads=1 + rank, comm=comm)
        labels = comm.gather(share.labels, root=0)
        if rank == 0:
            whole = talivo.train(data, 9, weights, method=method, trials=15, random_state=4)
            assert np.array_equal(share.codebook, whole.codebook), method
            assert np.array_equal(share.frequencies, whole.frequencies)
            assert np.array_equal(np.concatenate(labels), whole.labels)
            assert share.error_sum == whole.error_sum and share.n_iter == whole.n_iter
            assert abs(share.mse - whole.mse) <= 1e-12 * whole.mse
            assert share.quantization == whole.quantization


def message_of(call):
    try:
        call()
    except talivo.InputError as error:
        return str(error)
    return None


# An error of the whole set, and one that the share of one process holds: every
# process raises the message that one process would.
bad = weights.copy()
bad[700] = -2
for call, alone in (
        (lambda: talivo.train(ints[low:high], 5000, comm=comm),
         lambda: talivo.train(ints, 5000)),
        (lambda: talivo.train(ints[low:high], 9, bad[low:high], comm=comm),
         lambda: talivo.train(ints, 9, bad))):
    messages = comm.gather(message_of(call), root=0)
    if rank == 0:
        expected = message_of(alone)
        assert expected and messages == [expected] * size, (messages, expected)

# Afterwards the library works alone again.
single = talivo.train(ints, 9, trials=5)
assert single == talivo.train(ints, 9, trials=5, threads=2)
if rank == 0:
    print("same", flush=True)
