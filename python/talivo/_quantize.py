"""Float data on the library's integers: an explicit map x -> round((x - offset) * scale).

The library works on integers, exactly; floats come in through one affine map
per data set, so that the training itself stays integer and the same
everywhere.  The map uses only IEEE double subtraction, multiplication,
division and round-half-to-even, each correctly rounded, so it gives the same
integers on every machine, and the integers then give the same codebook for
any thread count.
"""

from __future__ import annotations

import dataclasses
from typing import Union

import numpy as np

# The largest element of the exact 16-bit kernels: the auto map spreads the
# widest column over 0 .. 65535.
_LEVELS = 65535
_INT32 = np.iinfo(np.int32)

Scale = Union[str, float]


@dataclasses.dataclass(frozen=True, eq=False)
class Quantization:
    """The map of float data to the integers the training ran on.

    ``q = rint((x - offset) * scale)`` for every element of column j with the
    column's ``offset[j]``; back by ``x = q / scale + offset``.
    """

    scale: float
    offset: np.ndarray  # float64, one per column

    def __eq__(self, other):
        if not isinstance(other, Quantization):
            return NotImplemented
        return self.scale == other.scale and np.array_equal(self.offset, other.offset)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self):
        return (f"Quantization(scale={self.scale!r}, "
                f"offset={np.array2string(self.offset, separator=', ', threshold=6)})")

    def forward(self, x: np.ndarray, what: str = "vectors") -> np.ndarray:
        """The integers of float data (finite, 2-D, of the map's columns)."""
        q = np.rint((np.asarray(x, np.float64) - self.offset) * self.scale)
        if q.size and (q.min() < _INT32.min or q.max() > _INT32.max):
            raise ValueError(f"{what}: an element lies beyond 32 bits after the quantization "
                             f"(scale {self.scale!r}); give a smaller scale")
        # The narrowest width the library takes: whole floats of 0 .. 255 train
        # as the uint8 array they stand for would.
        if q.size and q.min() >= 0 and q.max() <= 255:
            return q.astype(np.uint8)
        if q.size and q.min() >= 0 and q.max() <= _LEVELS:
            return q.astype(np.uint16)
        return q.astype(np.int32)

    def inverse(self, q: np.ndarray) -> np.ndarray:
        """The floats the integers stand for."""
        return np.asarray(q, np.float64) / self.scale + self.offset


def integral(x: np.ndarray) -> bool:
    """Whether float data are whole numbers of 32 bits: taken as they are, they lose nothing."""
    return bool(np.all(np.rint(x) == x)) and (
        x.size == 0 or (x.min() >= _INT32.min and x.max() <= _INT32.max))


def _extremes(x: np.ndarray, comm):
    """The least and the greatest value of every column, and whether the data are whole
    numbers of 32 bits: of this array, or of the shares of all processes of ``comm``."""
    d = x.shape[1]
    low = x.min(0).astype(np.float64) if x.shape[0] else np.full(d, np.inf)
    high = x.max(0).astype(np.float64) if x.shape[0] else np.full(d, -np.inf)
    whole = integral(x)
    if comm is not None:
        from mpi4py import MPI
        low, high = low.copy(), high.copy()
        comm.Allreduce(MPI.IN_PLACE, low, op=MPI.MIN)
        comm.Allreduce(MPI.IN_PLACE, high, op=MPI.MAX)
        whole = comm.allreduce(whole, op=MPI.LAND)
    return low, high, whole


def fit(x: np.ndarray, scale: Scale = "auto", comm=None) -> Quantization:
    """The map of a data set (finite floats, 2-D).

    "auto": whole numbers of 32 bits stay as they are (scale 1, no offset);
    anything else gets one factor for all columns, so that distances keep
    their geometry, and an offset per column (its least value), with the
    widest column spread over 0 .. 65535.  A number: that factor, no offset.
    With ``comm`` (mpi4py), the map of the shares of all its processes together.
    """
    d = x.shape[1]
    if isinstance(scale, str):
        if scale != "auto":
            raise ValueError(f"scale must be 'auto' or a positive number, not {scale!r}")
        low, high, whole = _extremes(x, comm)
        if whole:
            return Quantization(1.0, np.zeros(d))
        span = float((high - low).max())
        return Quantization(_LEVELS / span if span > 0 else 1.0, low)
    if isinstance(scale, (bool, np.bool_)) or not isinstance(scale, (int, float, np.integer, np.floating)) \
            or not np.isfinite(scale) or scale <= 0:
        raise ValueError(f"scale must be 'auto' or a positive number, not {scale!r}")
    return Quantization(float(scale), np.zeros(d))
