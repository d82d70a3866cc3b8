"""TALIVO from Python: vector quantization of integer vectors on numpy arrays.

The files, searches, centroids and training of the TALIVO library, with its
exact integer arithmetic: the same results as the programs ``talivo`` and
``talivo-train`` for the same data and options, on any machine and for any
number of threads.

Vectors are 2-D arrays (vectors x elements) of integers.  C-contiguous arrays
of uint8, uint16 or int32 are used in place; other integer arrays are
converted where that loses nothing (any other case raises a TypeError or a
ValueError that names the problem, before any work).

Every error of the library raises a subclass of :class:`talivo.Error` with the
library's message: :class:`InputError` (also a ValueError), :class:`FileError`
(also an OSError) or :class:`OutOfMemoryError` (also a MemoryError).  No call
ends the interpreter.  The searches and the training release the GIL, and
calls from several threads run at once: each thread calls the library in a
context of its own.
"""

from __future__ import annotations

import contextlib
import dataclasses
import errno
import os
import re
import warnings
from typing import Any, Callable, List, Optional, Sequence, Tuple, Union

import numpy as np

from ._errors import Error, FileError, InputError, OutOfMemoryError, TalivoWarning, file_error
from . import _errors, _quantize, _talivo
from ._quantize import Quantization, Scale

__version__: str = _talivo.version

ArrayLike = Union[np.ndarray, Sequence]
RandomState = Union[None, int, np.random.Generator, np.random.RandomState]
PathLike = Union[str, bytes, "os.PathLike[str]"]
Names = Optional[Sequence[Optional[str]]]

__all__ = [
    "Error", "InputError", "FileError", "OutOfMemoryError", "TalivoWarning",
    "NotFittedError", "VectorSet", "Partitioning", "TrainingResult", "Quantization", "Quantizer",
    "read", "write", "write_training_set", "write_trainingset", "write_codebook", "write_partitioning",
    "assign", "centroids", "train",
]

_IN_PLACE = (np.dtype(np.uint8), np.dtype(np.uint16), np.dtype(np.int32))
_INT32 = np.iinfo(np.int32)
_BYTES_OF = {np.dtype(np.uint8): 1, np.dtype(np.uint16): 2, np.dtype(np.int32): 4}
_METHODS = {"k-means": 0, "kmeans": 0, "k_means": 0, "random swap": 1, "random-swap": 1,
            "random_swap": 1, 0: 0, 1: 1}


def _equal_fields(a, b) -> bool:
    """Dataclass-like equality with arrays compared whole."""
    if type(a) is not type(b):
        return NotImplemented
    for field in dataclasses.fields(a):
        x, y = getattr(a, field.name), getattr(b, field.name)
        if isinstance(x, np.ndarray) or isinstance(y, np.ndarray):
            if x is None or y is None or not np.array_equal(x, y):
                return False
        elif x != y:
            return False
    return True


def _array_repr(a) -> str:
    if not isinstance(a, np.ndarray):
        return repr(a)
    return f"<{' x '.join(map(str, a.shape))} {a.dtype}>"


@dataclasses.dataclass(eq=False)
class VectorSet:
    """A training set or a codebook.

    ``vectors`` is an (n, BlockSizeX * BlockSizeY) array of the file's element
    width (uint8, uint16 or int32), ``freq`` the int32 frequencies, ``names``
    a list of str or None per vector (or None when no vector has a name).
    Two sets are equal when every field is (arrays element by element).
    """

    vectors: np.ndarray
    freq: np.ndarray
    names: Optional[List[Optional[str]]] = None
    block_shape: Optional[Tuple[int, int]] = None  # (BlockSizeX, BlockSizeY)
    description: str = ""
    bytes_per_element: Optional[int] = None  # by the dtype when None
    attributes: Tuple[int, int, int] = (0, 0, 0)
    kind: str = "training set"  # or "codebook"

    __eq__ = _equal_fields
    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        # A set may hold millions of vectors: the counts and a glimpse, not the contents.
        v = np.asarray(self.vectors)
        parts = [f"{self.kind}", f"{v.shape[0] if v.ndim else 0} vectors",
                 f"{_array_repr(v)}"]
        if self.block_shape:
            parts.append(f"block_shape={tuple(self.block_shape)}")
        if self.freq is not None and np.asarray(self.freq).size:
            parts.append(f"total freq {int(np.asarray(self.freq, np.int64).sum())}")
        if self.names is not None:
            shown = ", ".join(repr(name) for name in self.names[:3])
            more = ", ..." if len(self.names) > 3 else ""
            parts.append(f"names=[{shown}{more}]")
        if self.description:
            parts.append(f"description={self.description!r}")
        return f"VectorSet({', '.join(parts)})"


@dataclasses.dataclass(eq=False)
class Partitioning:
    """The partition (0-based, -1 for none) of each training vector."""

    labels: np.ndarray
    k: int
    description: str = ""

    __eq__ = _equal_fields
    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return (f"Partitioning({len(self.labels)} labels, k={self.k}"
                + (f", description={self.description!r})" if self.description else ")"))


@dataclasses.dataclass(eq=False)
class TrainingResult:
    """What :func:`train` gives: one fixed point of codebook and partitioning.

    ``error_sum`` is the exact sum of frequency x squared distance (None if it
    passes 2**63 - 1), ``mse`` the mean squared error per element, both of
    the integers trained on.  For float data ``quantization`` is the map to
    those integers and :attr:`centers` the code vectors mapped back.
    """

    codebook: np.ndarray
    frequencies: np.ndarray
    labels: np.ndarray
    error_sum: Optional[int]
    mse: float
    n_iter: int
    block_shape: Tuple[int, int] = (1, 1)
    bytes_per_element: int = 1
    attributes: Tuple[int, int, int] = (0, 0, 0)
    quantization: Optional[Quantization] = None

    __eq__ = _equal_fields
    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        q = f", quantization={self.quantization!r}" if self.quantization is not None else ""
        return (f"TrainingResult(codebook={_array_repr(self.codebook)}, "
                f"labels={_array_repr(self.labels)}, error_sum={self.error_sum!r}, "
                f"mse={self.mse!r}, n_iter={self.n_iter}{q})")

    @property
    def error(self) -> Tuple[Optional[int], float]:
        """The error as (exact sum, mean per element)."""
        return self.error_sum, self.mse

    @property
    def centers(self) -> np.ndarray:
        """The code vectors as float64, in the units of the data trained on."""
        if self.quantization is None:
            return self.codebook.astype(np.float64)
        return self.quantization.inverse(self.codebook)

    def __iter__(self):
        """Unpacks as codebook, frequencies, labels, error."""
        return iter((self.codebook, self.frequencies, self.labels, self.error))

    def codebook_set(self) -> VectorSet:
        """The codebook as a :class:`VectorSet`, written as ``talivo-train`` writes it
        (the integers trained on: a float map stays in ``quantization``)."""
        return VectorSet(self.codebook, self.frequencies, None, self.block_shape, "",
                         self.bytes_per_element, self.attributes, "codebook")

    def partitioning(self) -> Partitioning:
        return Partitioning(self.labels, int(self.codebook.shape[0]))


# ---------------------------------------------------------------------------
# Arguments
# ---------------------------------------------------------------------------

_RESHAPE = ("Reshape your data either using array.reshape(-1, 1) if your data has a single "
            "feature or array.reshape(1, -1) if it contains a single sample.")


def _is_sparse(x) -> bool:
    return type(x).__module__.startswith("scipy.sparse")


def _array(x, what: str) -> np.ndarray:
    """A 2-D numeric array of anything array-like, or the error that names what it is not."""
    if isinstance(x, VectorSet):
        x = x.vectors
    if _is_sparse(x):
        raise ValueError(f"{what}: sparse input is not taken; give a dense array (x.toarray())")
    a = np.asarray(x)
    if a.dtype.kind == "O":
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{what}: an object array must hold numbers only ({error})") from None
    if a.dtype.kind == "c":
        raise ValueError(f"{what}: Complex data not supported ({a.dtype}): give the real "
                         "parts or the magnitudes")
    if a.dtype.kind == "b":
        raise TypeError(f"{what} must be an array of integers or floats, not of bool "
                        f"(give x.astype(np.uint8) for 0 and 1)")
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{what} must be an array of integers, not of {a.dtype}")
    if a.ndim != 2:
        hint = f" {_RESHAPE}" if a.ndim == 1 else ""
        raise ValueError(f"{what} must be a 2-D array (vectors x elements), not {a.ndim}-D.{hint}")
    if a.shape[1] < 1:
        raise ValueError(f"{what} must have at least one element per vector: 0 feature(s) "
                         f"(shape={a.shape}) while a minimum of 1 is required.")
    if a.shape[0] > _INT32.max or a.shape[1] > _INT32.max:
        raise ValueError(f"{what}: more than 2**31 - 1 vectors or elements")
    if a.dtype.kind == "f" and a.size and not np.isfinite(a).all():
        bad = "NaN" if np.isnan(a).any() else "inf"
        raise ValueError(f"{what} hold {bad}: only finite numbers can be quantized")
    return a


def _vectors(x, what: str = "vectors") -> np.ndarray:
    """Integers as the library takes them: in place when they can be, else a lossless copy."""
    a = _array(x, what)
    if a.dtype.kind == "f":
        raise TypeError(f"{what} must be an array of integers, not of {a.dtype}")
    if a.dtype in _IN_PLACE and a.flags.c_contiguous:
        return a
    if a.dtype.kind == "u" and a.dtype.itemsize == 1:
        target = np.uint8
    elif a.dtype.kind == "u" and a.dtype.itemsize == 2:
        target = np.uint16
    else:
        target = np.int32
        if a.dtype.itemsize >= 4 and a.size:
            low, high = a.min(), a.max()
            if low < _INT32.min or high > _INT32.max:
                bad = low if low < _INT32.min else high
                raise ValueError(f"{what}: the element {bad} does not fit 32 bits")
    return np.ascontiguousarray(a, dtype=target)


def _quantized(x, scale: Scale, what: str = "vectors"):
    """Integers as they are, or floats through the map of ``scale``: (integers, map or None)."""
    a = _array(x, what)
    if a.dtype.kind != "f":
        return _vectors(a, what), None
    quantization = _quantize.fit(a, scale)
    return quantization.forward(a, what), quantization


def _counts(x, n: int, what: str) -> np.ndarray:
    """A 1-D int32 array of n integers (frequencies, weights, labels); floats that are
    whole numbers count as integers."""
    a = np.asarray(x)
    if a.dtype.kind == "b":
        raise TypeError(f"{what} must be integers, not bool")
    if a.dtype.kind == "f" and (not np.isfinite(a).all() or not np.all(np.rint(a) == a)):
        raise ValueError(f"{what} must be whole numbers (the library's frequencies are integers)")
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{what} must be integers, not {a.dtype}")
    if a.ndim != 1 or a.shape[0] != n:
        raise ValueError(f"{what} must be a 1-D array of {n} values, not of shape {a.shape}")
    if a.size and (a.min() < _INT32.min or a.max() > _INT32.max):
        raise ValueError(f"{what}: a value does not fit 32 bits")
    return np.ascontiguousarray(a, dtype=np.int32)


_SEED_LIMIT = 2**63


def _seed(random_state, seed=None) -> int:
    """The library's seed of a random_state: an int, None (drawn from numpy's global
    generator, as scikit-learn draws one), or a numpy Generator or RandomState (drawn
    from it).  ``seed``, the older name, is used when given."""
    if seed is not None:
        random_state = seed
    if random_state is None:
        random_state = np.random.mtrand._rand
    if isinstance(random_state, np.random.RandomState):
        return int(random_state.randint(np.iinfo(np.int64).max, dtype=np.int64))
    if isinstance(random_state, np.random.Generator):
        return int(random_state.integers(np.iinfo(np.int64).max))
    if isinstance(random_state, (bool, np.bool_)) or not isinstance(random_state, (int, np.integer)) \
            or not 0 <= random_state <= _SEED_LIMIT:
        raise ValueError("random_state must be None, a non-negative integer or a numpy "
                         f"Generator or RandomState, not {random_state!r}")
    return int(random_state)


def _narrowed(code: np.ndarray, dtype) -> np.ndarray:
    """Code vectors in the width of the input when they fit it (negative weights may
    put a centroid outside the input's range: it stays int32 then)."""
    info = np.iinfo(dtype)
    if dtype == np.int32 or (code.size and (code.min() < info.min or code.max() > info.max)):
        return code
    return code.astype(dtype)


def _threads(threads) -> int:
    if threads is None:
        return 0
    if not isinstance(threads, (int, np.integer)) or threads < 1:
        raise ValueError(f"threads must be None (all CPUs) or a number of 1 or more, not {threads!r}")
    return int(threads)


def _codebook(codebook, dimension: int):
    """Code vectors and their frequencies; refused as ``talivo`` refuses them."""
    freq = codebook.freq if isinstance(codebook, VectorSet) else None
    code = _vectors(codebook, "codebook")
    freq = np.ones(code.shape[0], np.int32) if freq is None else _counts(freq, code.shape[0], "codebook frequencies")
    if code.shape[1] != dimension:
        raise InputError(f"The dimension of the codebook ({code.shape[1]}) differs from "
                         f"that of the vectors ({dimension}).")
    if code.shape[0] == 0:
        raise InputError("The codebook has no code vectors.")
    if not (freq >= 1).any():
        raise InputError("The codebook has no code vector with a frequency of 1 or more.")
    return code, freq


# ---------------------------------------------------------------------------
# Files
# ---------------------------------------------------------------------------

_INTEGER = re.compile(rb"\s*([+-]?(?:0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*))")


def _partitioning_size(path: str) -> int:
    """The number of training vectors in a partitioning's header (0 if unreadable)."""
    try:
        with open(path, "rb") as file:
            lines = [file.readline() for _ in range(3)]
        match = _INTEGER.match(lines[2])
        return max(0, min(int(match.group(1), 0), _INT32.max)) if match else 0
    except (OSError, IndexError, ValueError):
        return 0


def _strerror_message(path: str, error: OSError) -> str:
    if error.errno == errno.ENOENT:
        return f"Cannot find the file: {path}"  # the library's words for it
    return f"Cannot read the file: {path} ({error.strerror})"


@contextlib.contextmanager
def _reading(path: str):
    """The errors and warnings of a read, each naming the file: a FileError of the
    case's class, an InputError about the contents with ``filename`` set."""
    try:
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always", TalivoWarning)
            yield
        for warning in seen:
            message = str(warning.message)
            if issubclass(warning.category, TalivoWarning) and path not in message:
                message = f"{path}: {message}"
            warnings.warn(message, warning.category, stacklevel=4)
    except FileError as error:
        if type(error) is not FileError:
            raise
        number = None
        try:
            os.close(os.open(path, os.O_RDONLY))
        except OSError as probe:
            number = probe.errno
        raise file_error(str(error), number if number is not None else errno.ENOENT, path) from None
    except InputError as error:
        if error.filename is not None:
            raise
        message = str(error)
        refined = InputError(message if path in message else f"{path}: {message}")
        refined.filename = path
        raise refined from None


def _write_errno(path: str) -> Optional[int]:
    """Why an output cannot be opened, as far as the file system tells (None: it does not)."""
    if os.path.isdir(path):
        return errno.EISDIR
    parent = os.path.dirname(path) or "."
    if not os.path.exists(parent):
        return errno.ENOENT
    if not os.path.isdir(parent):
        return errno.ENOTDIR
    if not os.access(parent, os.W_OK | os.X_OK):
        return errno.EACCES
    return None


@contextlib.contextmanager
def _writing(path: str):
    """The library's FileError of a write as the class of its case, errno and filename set."""
    try:
        yield
    except FileError as error:
        if type(error) is not FileError:
            raise
        message = str(error)
        if message.startswith("File already exists"):
            number = errno.EEXIST
        elif message.startswith("Couldn't open"):
            number = _write_errno(path)
        else:
            number = None
        raise file_error(message, number, path) from None


def read(path: PathLike, trainingset: Optional[VectorSet] = None) -> Union[VectorSet, Partitioning]:
    """Reads a training set, a codebook or a partitioning file.

    Returns a :class:`VectorSet` for the first two and a :class:`Partitioning`
    for the last.  A partitioning is checked against ``trainingset`` when it
    is given, otherwise against the vector count of its own header.  A file
    that cannot be opened raises the :class:`FileError` of its case
    (:class:`FileNotFoundError`, :class:`PermissionError`,
    :class:`IsADirectoryError`, ...); bad contents an :class:`InputError`
    whose message names the file.
    """
    path = os.fsdecode(os.fspath(path))
    try:
        with open(path, "rb") as file:
            first = file.readline()
    except OSError as error:
        raise file_error(_strerror_message(path, error), error.errno, path) from None
    with _reading(path):
        if first.startswith(b"VQ PARTITIONING"):
            n = trainingset.vectors.shape[0] if trainingset is not None else _partitioning_size(path)
            labels, k, description = _talivo.read_partitioning(path, n)
            return Partitioning(labels, k, description)
        kind, vectors, freq, names, shape, width, attributes, description, _ = \
            _talivo.read_vector_set(path)
    return VectorSet(vectors, freq, names, tuple(shape), description, width, tuple(attributes), kind)


def _names(names, n: int):
    if names is None:
        return []
    names = list(names)
    if len(names) != n:
        raise ValueError(f"names must hold {n} entries, not {len(names)}")
    out = []
    for name in names:
        if name is None or name == "":
            out.append(None)
        else:
            out.append(name.encode("utf-8", "surrogateescape") if isinstance(name, str) else bytes(name))
    return out


def _write_set(path, data: VectorSet, kind: str, overwrite: bool) -> None:
    vectors = _vectors(data.vectors)
    n, d = vectors.shape
    freq = np.ones(n, np.int32) if data.freq is None else _counts(data.freq, n, "freq")
    shape = data.block_shape or (d, 1)
    if len(shape) != 2 or shape[0] * shape[1] != d:
        raise ValueError(f"block_shape {tuple(shape)} does not give the dimension {d}")
    width = data.bytes_per_element or _BYTES_OF.get(vectors.dtype, 4)
    attributes = [int(a) for a in data.attributes]
    if len(attributes) != 3:
        raise ValueError("attributes must hold three integers")
    path = os.fsdecode(os.fspath(path))
    with _writing(path):
        _talivo.write_vector_set(path, kind == "codebook", vectors, freq, _names(data.names, n),
                                 int(shape[0]), int(shape[1]), int(width), attributes,
                                 data.description or "", bool(overwrite))


def _tuple(value):
    try:
        return tuple(value)
    except TypeError:
        return value


def _differs(value, default) -> bool:
    if value is default:
        return False
    if default is None or value is None:
        return True
    try:
        return bool(value != default)
    except (TypeError, ValueError):  # an array: given, whatever it holds
        return True


def _whole(writer: str, what: str, fields: dict) -> None:
    """A record goes to a typed writer whole: the fields it carries are not given again."""
    given = [name for name, (value, default) in fields.items() if _differs(value, default)]
    if given:
        raise TypeError(f"{writer}: a {what} carries its own {', '.join(given)}; "
                        f"give the record alone, or its arrays with the fields")


def write_training_set(path: PathLike, vectors: Union[ArrayLike, VectorSet],
                       freq: Optional[ArrayLike] = None, names: Names = None,
                       block_shape: Optional[Tuple[int, int]] = None, description: str = "",
                       bytes_per_element: Optional[int] = None,
                       attributes: Tuple[int, int, int] = (0, 0, 0),
                       overwrite: bool = False) -> None:
    """Writes a training set file (version 2), byte for byte as the programs write one.

    ``vectors`` is an array, with the other fields given here, or a
    :class:`VectorSet`, written whole (frequencies, names, block shape,
    description, width, attributes; the fields are then not given again).
    ``bytes_per_element`` defaults to the dtype's (uint8 1, uint16 2, else 4).
    An existing file is replaced only with ``overwrite``.
    """
    if isinstance(vectors, VectorSet):
        _whole("write_training_set", "VectorSet", {
            "freq": (freq, None), "names": (names, None), "block_shape": (block_shape, None),
            "description": (description, ""), "bytes_per_element": (bytes_per_element, None),
            "attributes": (_tuple(attributes), (0, 0, 0))})
        _write_set(path, vectors, "training set", overwrite)
        return
    if isinstance(vectors, (Partitioning, TrainingResult)):
        raise TypeError(f"write_training_set: a {type(vectors).__name__} is not a training set")
    _write_set(path, VectorSet(vectors, freq, names, block_shape, description,
                               bytes_per_element, attributes), "training set", overwrite)


def write_codebook(path: PathLike, vectors: Union[ArrayLike, VectorSet, TrainingResult],
                   freq: Optional[ArrayLike] = None, block_shape: Optional[Tuple[int, int]] = None,
                   bytes_per_element: Optional[int] = None,
                   attributes: Tuple[int, int, int] = (0, 0, 0), overwrite: bool = False,
                   description: str = "", names: Names = None) -> None:
    """Writes a codebook file (version 2), byte for byte as the programs write one.

    ``vectors`` is an array, with the other fields given here, or a record
    written whole: a :class:`VectorSet` with all it holds, or a
    :class:`TrainingResult` as ``talivo-train`` writes its codebook.
    """
    if isinstance(vectors, (VectorSet, TrainingResult)):
        _whole("write_codebook", type(vectors).__name__, {
            "freq": (freq, None), "names": (names, None), "block_shape": (block_shape, None),
            "description": (description, ""), "bytes_per_element": (bytes_per_element, None),
            "attributes": (_tuple(attributes), (0, 0, 0))})
        if isinstance(vectors, TrainingResult):
            q = vectors.quantization
            if q is not None and (q.scale != 1 or q.offset.any()):
                raise ValueError(
                    f"write_codebook: the result was trained on floats through {q!r}, and a "
                    "codebook file holds the integers alone; write result.codebook_set() to "
                    "write them without the map")
            vectors = vectors.codebook_set()
        _write_set(path, vectors, "codebook", overwrite)
        return
    if isinstance(vectors, Partitioning):
        raise TypeError("write_codebook: a Partitioning is not a codebook")
    _write_set(path, VectorSet(vectors, freq, names, block_shape, description,
                               bytes_per_element, attributes, "codebook"), "codebook", overwrite)


def write_partitioning(path: PathLike, labels: Union[ArrayLike, Partitioning, TrainingResult],
                       k: Optional[int] = None, names: Union[Names, VectorSet] = None,
                       description: str = "", overwrite: bool = False) -> None:
    """Writes a partitioning file: labels 0-based (-1: in no partition), k partitions
    (by default one more than the largest label), the training vectors' names
    (a list, or the training set :class:`VectorSet`).

    ``labels`` may also be a :class:`Partitioning` or a :class:`TrainingResult`,
    written whole (its labels, k and description; the names still come from
    ``names``).
    """
    if isinstance(labels, (Partitioning, TrainingResult)):
        record = labels.partitioning() if isinstance(labels, TrainingResult) else labels
        _whole("write_partitioning", type(labels).__name__,
               {"k": (k, None), "description": (description, "")})
        labels, k, description = record.labels, record.k, record.description
    elif isinstance(labels, VectorSet):
        raise TypeError("write_partitioning: a VectorSet is not a partitioning")
    labels = np.asarray(labels)
    n = labels.shape[0] if labels.ndim == 1 else -1
    labels = _counts(labels, n, "labels")
    if k is None:
        k = int(labels.max()) + 1 if labels.size else 1
    if labels.size and (labels.min() < -1 or labels.max() >= k):
        raise ValueError(f"labels must lie between -1 and {k - 1}")
    if isinstance(names, VectorSet):
        names = names.names
    path = os.fsdecode(os.fspath(path))
    with _writing(path):
        _talivo.write_partitioning(path, labels, int(k), _names(names, n), description,
                                   bool(overwrite))


write_trainingset = write_training_set


def write(path: PathLike, data: Union[VectorSet, Partitioning], overwrite: bool = False,
          trainingset: Optional[VectorSet] = None) -> None:
    """Writes a :class:`VectorSet` or a :class:`Partitioning` (with the names of ``trainingset``)."""
    if isinstance(data, Partitioning):
        names = trainingset.names if trainingset is not None else None
        write_partitioning(path, data.labels, data.k, names, data.description, overwrite)
    elif isinstance(data, VectorSet):
        _write_set(path, data, data.kind, overwrite)
    else:
        raise TypeError(f"cannot write a {type(data).__name__}")


# ---------------------------------------------------------------------------
# Search, centroids, training
# ---------------------------------------------------------------------------

def assign(vectors: ArrayLike, codebook: Union[ArrayLike, VectorSet],
           threads: Optional[int] = None) -> Tuple[np.ndarray, np.ndarray]:
    """The nearest code vector of every vector, as ``talivo`` partitions a training set.

    Returns ``(labels, distances)``: int32 indices of the code vectors and the
    exact int64 squared Euclidean distances.  Ties go to the lowest index
    (code vector 0 first); code vectors of frequency 0 (in a codebook
    :class:`VectorSet`) are never chosen.  The vectors are searched in place.
    Integers only: float data go through :class:`Quantizer` (or the
    ``quantization`` of a :func:`train` result).
    """
    x = _vectors(vectors)
    code, freq = _codebook(codebook, x.shape[1])
    return _talivo.assign(x, code, freq, _threads(threads))


def centroids(vectors: Union[ArrayLike, VectorSet], labels: ArrayLike, k: int,
              weights: Optional[ArrayLike] = None) -> Tuple[np.ndarray, np.ndarray]:
    """The frequency-weighted centroid of each of the k partitions, rounded as the library
    rounds (sum / weight + 1/2, truncated), and the partitions' weights.

    A partition without weight gets an all-zero code vector of frequency 0,
    as ``talivo`` writes it.  Returns ``(codebook, frequencies)``.
    """
    x = _vectors(vectors)
    n = x.shape[0]
    k = int(k)
    if k < 1:
        raise ValueError(f"k must be 1 or more, not {k}")
    labels = _counts(labels, n, "labels")
    if n and (labels.min() < -1 or labels.max() >= k):
        raise ValueError(f"labels must lie between -1 and {k - 1}")
    w = np.ones(n, np.int32) if weights is None else _counts(weights, n, "weights")
    code, freq = _talivo.centroids(x, labels, k, w)
    return _narrowed(code, x.dtype), freq


def train(vectors: Union[ArrayLike, VectorSet], k: int, weights: Optional[ArrayLike] = None,
          method: str = "random swap", random_state: RandomState = 1,
          trials: Optional[int] = None, threads: Optional[int] = None,
          init: Union[None, str, ArrayLike] = None,
          progress: Optional[Callable[[dict], None]] = None, *, seed: Optional[int] = None,
          scale: Scale = "auto", comm: Optional[Any] = None) -> TrainingResult:
    """Trains a codebook of k code vectors, as ``talivo-train`` does with the same options.

    ``method`` is "k-means" (-M0) or "random swap" (-M1, the default),
    ``random_state`` -S (an int; None draws one from numpy's global
    generator, a numpy Generator or RandomState draws one from it; ``seed``
    is its older name), ``trials`` -I (None: by the size of the set),
    ``threads`` -T (None: all CPUs; any count gives the same result),
    ``init`` -C: None or "k-means++" for the seeding, or an array of k code
    vectors to start from.  ``vectors`` may be a training set
    :class:`VectorSet`, whose frequencies, block shape and attributes are then
    used.  ``progress``, when given, is called after every step with a dict:
    phase, iteration, steps, moved, kept, error (mean squared error per
    element) and time (seconds).  Ctrl-C stops the training after the current
    step, leaving nothing behind.

    Float data are quantized on purpose, by ``scale``: "auto" keeps whole
    numbers as they are and maps anything else by one factor for all columns
    and an offset per column onto 0 .. 65535; a number multiplies and rounds.
    The training is then exact integer work, the same on every machine for
    any thread count; the result's ``quantization`` is the map and
    ``centers`` the code vectors mapped back.  ``init`` and the weights are
    taken in the data's units.

    ``comm``, an mpi4py communicator, trains on several processes at once:
    each process passes its own rows (its share: the processes' rows in rank
    order make the training set) with the same other arguments; every process
    gets the codebook of the whole set and the labels of its rows, the bytes
    a training on one process gives, for any number of processes.  The float
    map is then that of the whole set.  Every process must call it.
    """
    given = vectors if isinstance(vectors, VectorSet) else None
    a = _array(vectors, "vectors")
    if a.dtype.kind == "f":
        quantization = _quantize.fit(a, scale, comm)
        x = quantization.forward(a, "vectors")
    else:
        x, quantization = _vectors(a), None
    n, d = x.shape
    if weights is None and given is not None:
        weights = given.freq
    w = np.ones(n, np.int32) if weights is None else _counts(weights, n, "weights")
    start = None
    if isinstance(init, str):
        if init != "k-means++":
            raise ValueError(f"init must be 'k-means++' or an array of code vectors, not {init!r}")
    elif init is not None:
        if quantization is not None:
            start = quantization.forward(_array(init, "init"), "init")
        else:
            start = _vectors(init, "init")
        if start.shape[1] != d:
            raise ValueError(f"init has {start.shape[1]} elements per code vector, "
                             f"the vectors {d}")
        if start.shape[0] != k:
            raise ValueError(f"init holds {start.shape[0]} code vectors, not k = {k}")
        start = np.ascontiguousarray(start, x.dtype if x.dtype == start.dtype else np.int32)
    if method not in _METHODS:
        raise ValueError(f"method must be 'k-means' or 'random swap', not {method!r}")
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)):
        raise TypeError(f"k must be an integer, not {type(k).__name__}")
    if trials is not None and (not isinstance(trials, (int, np.integer)) or trials < 1):
        raise ValueError(f"trials must be None or 1 or more, not {trials!r}")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable")
    library_seed = _seed(random_state, seed)
    shape = tuple(given.block_shape) if given is not None and given.block_shape else (d, 1)
    width = (given.bytes_per_element if given is not None and given.bytes_per_element
             else _BYTES_OF.get(x.dtype, 4))
    attributes = list(given.attributes) if given is not None else [0, 0, 0]
    options = {"k": int(k), "seed": library_seed, "method": _METHODS[method],
               "trials": 0 if trials is None else int(trials)}
    code, freq, labels, error_sum, mse, n_iter = _talivo.train(
        x, w, int(shape[0]), int(shape[1]), int(width), attributes, options, start,
        _threads(threads), progress, comm)
    if comm is not None:
        # The error of the whole set from the shares' exact sums.
        sums = comm.allgather((error_sum, int(w.astype(np.int64).sum())))
        weight = sum(w for _, w in sums)
        error_sum = None if any(e is None for e, _ in sums) else sum(e for e, _ in sums)
        if error_sum is not None and error_sum > np.iinfo(np.int64).max:
            error_sum = None
        mse = (error_sum / (d * weight) if error_sum is not None and weight
               else float(np.mean(comm.allgather(mse))))
    code = _narrowed(code, x.dtype)
    return TrainingResult(code, freq, labels, error_sum, mse, n_iter, shape, int(width),
                          tuple(attributes), quantization)


# ---------------------------------------------------------------------------
# An estimator in scikit-learn's conventions
# ---------------------------------------------------------------------------

def __getattr__(name: str):
    # NotFittedError is scikit-learn's own when it is installed, so that its
    # checks recognise it; it is looked up on first use, not at import.
    if name == "NotFittedError":
        return _errors.not_fitted_error_class()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


class Quantizer:
    """A codebook trainer in scikit-learn's estimator conventions (no dependency on it).

    ``fit(X, sample_weight=None)`` trains with :func:`train`; ``predict`` gives
    the nearest code vector by :func:`assign`; ``transform`` the Euclidean
    distances to every code vector; ``score`` the opposite of the weighted
    error sum.  Attributes after fit: ``cluster_centers_``, ``labels_``,
    ``inertia_``, ``n_iter_``, ``frequencies_``, ``n_features_in_`` and
    ``quantization_`` (the map of float data, None for integers).

    Integer data are trained on exactly as given (``cluster_centers_`` of the
    input's width, ``inertia_`` the exact error sum).  Float data go through
    the quantization of ``scale`` (see :func:`train`); ``cluster_centers_``
    are then float64, mapped back, ``inertia_`` and ``score`` in the data's
    units, and new data are mapped by the same map before the search.

    The result does not depend on the order of the samples, and a sample of
    weight 0 is the same as no sample: the samples of weight 1 or more go to
    the training in one fixed order (their integers sorted).  ``n_init``
    trainings run with the seeds random_state, random_state + 1, ...; the one
    of the least error is kept (the first of equal ones).  The same data and
    parameters give the same fit on any machine, for any ``threads``.
    """

    _estimator_type = "clusterer"
    _PARAMS = ("n_clusters", "method", "random_state", "trials", "threads", "scale", "n_init",
               "seed")

    def __init__(self, n_clusters: int = 256, method: str = "random swap",
                 random_state: RandomState = 1, trials: Optional[int] = None,
                 threads: Optional[int] = None, scale: Scale = "auto", n_init: int = 1,
                 seed: Optional[int] = None):
        self.n_clusters = n_clusters
        self.method = method
        self.random_state = random_state
        self.trials = trials
        self.threads = threads
        self.scale = scale
        self.n_init = n_init
        self.seed = seed

    def get_params(self, deep: bool = True) -> dict:
        return {name: getattr(self, name) for name in self._PARAMS}

    def set_params(self, **params) -> "Quantizer":
        for name, value in params.items():
            if name not in self._PARAMS:
                raise ValueError(f"invalid parameter {name!r} for {type(self).__name__}")
            setattr(self, name, value)
        return self

    def __repr__(self) -> str:
        defaults = Quantizer().get_params()
        given = ", ".join(f"{k}={v!r}" for k, v in self.get_params().items()
                          if k == "n_clusters" or _differs(v, defaults[k]))
        return f"{type(self).__name__}({given})"

    # -- fitting --

    def fit(self, X: ArrayLike, y=None, sample_weight: Optional[ArrayLike] = None) -> "Quantizer":
        a = _array(X, "X")
        n = a.shape[0]
        k = self.n_clusters
        if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or k < 1:
            raise ValueError(f"n_clusters must be an integer of 1 or more, not {k!r}")
        if isinstance(self.n_init, bool) or not isinstance(self.n_init, (int, np.integer)) \
                or self.n_init < 1:
            raise ValueError(f"n_init must be an integer of 1 or more, not {self.n_init!r}")
        w = np.ones(n, np.int32) if sample_weight is None else _counts(sample_weight, n,
                                                                      "sample_weight")
        if n and w.min() < 0:
            raise ValueError("sample_weight must not be negative")
        kept = np.flatnonzero(w)
        if kept.size < k:
            raise ValueError(f"n_samples={kept.size} should be >= n_clusters={k}"
                             + (" (samples of weight 0 not counted)." if kept.size < n else "."))
        if a.dtype.kind == "f":
            quantization = _quantize.fit(a[kept], self.scale)
            ints = quantization.forward(a[kept], "X")
        else:
            quantization = None
            ints = _vectors(a[kept], "X")
        order = np.lexsort(ints.T[::-1])
        ints = np.ascontiguousarray(ints[order])
        base = _seed(self.random_state, self.seed)
        best = None
        for i in range(int(self.n_init)):
            result = train(ints, int(k), w[kept][order], self.method,
                           (base + i) % (_SEED_LIMIT + 1), self.trials, self.threads)
            cost = result.error_sum if result.error_sum is not None else float("inf")
            if best is None or cost < best[0]:
                best = cost, result
        result = best[1]
        result.quantization = quantization
        self.result_ = result
        self.quantization_ = quantization
        self.codebook_ = result.codebook
        self.cluster_centers_ = result.codebook if quantization is None else result.centers
        self.frequencies_ = result.frequencies
        self.n_iter_ = result.n_iter
        self.n_features_in_ = a.shape[1]
        labels = np.empty(n, np.int32)
        labels[kept[order]] = result.labels
        if kept.size < n:
            dropped = np.setdiff1d(np.arange(n), kept)
            labels[dropped] = self._search(a[dropped])[0]
        self.labels_ = labels
        if quantization is None:
            self.inertia_ = result.error_sum
        else:
            self.inertia_ = float((self._float_distances(a, labels) * w).sum())
        return self

    # -- using the fit --

    def __sklearn_is_fitted__(self) -> bool:
        return hasattr(self, "codebook_")

    def _checked(self, X) -> np.ndarray:
        if not self.__sklearn_is_fitted__():
            raise _errors.not_fitted_error_class()(
                f"This {type(self).__name__} instance is not fitted yet. Call 'fit' with "
                "appropriate arguments before using this estimator.")
        a = _array(X, "X")
        if a.shape[1] != self.n_features_in_:
            raise ValueError(f"X has {a.shape[1]} features, but {type(self).__name__} is "
                             f"expecting {self.n_features_in_} features as input.")
        return a

    def _integers(self, a: np.ndarray) -> np.ndarray:
        """New data on the integers of the fit: through its map, or integers as they are."""
        if self.quantization_ is not None:
            return self.quantization_.forward(a, "X")
        if a.dtype.kind == "f":
            if not _quantize.integral(a):
                raise ValueError("X holds fractions, and this Quantizer was fitted on integers "
                                 "(fit it on float data to have them quantized)")
            a = a.astype(np.int64)
        return _vectors(a, "X")

    def _search(self, a: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        return assign(self._integers(a), VectorSet(self.codebook_, self.frequencies_),
                      self.threads)

    def _float_distances(self, a: np.ndarray, labels: np.ndarray) -> np.ndarray:
        """Squared distances in the data's units to the code vectors of the labels."""
        difference = a.astype(np.float64) - self.cluster_centers_[labels]
        return np.einsum("ij,ij->i", difference, difference)

    def predict(self, X: ArrayLike, sample_weight=None) -> np.ndarray:
        return self._search(self._checked(X))[0]

    def fit_predict(self, X: ArrayLike, y=None, sample_weight: Optional[ArrayLike] = None) -> np.ndarray:
        return self.fit(X, sample_weight=sample_weight).labels_

    def transform(self, X: ArrayLike) -> np.ndarray:
        a = self._checked(X)
        x = a.astype(np.float64)
        c = np.asarray(self.cluster_centers_, np.float64)
        squared = (x * x).sum(1)[:, None] - 2 * x @ c.T + (c * c).sum(1)[None, :]
        return np.sqrt(np.maximum(squared, 0))

    def fit_transform(self, X: ArrayLike, y=None, sample_weight: Optional[ArrayLike] = None) -> np.ndarray:
        return self.fit(X, sample_weight=sample_weight).transform(X)

    def score(self, X: ArrayLike, y=None, sample_weight: Optional[ArrayLike] = None) -> float:
        a = self._checked(X)
        labels, distances = self._search(a)
        n = a.shape[0]
        if self.quantization_ is None:
            w = np.ones(n, np.int64) if sample_weight is None else \
                _counts(sample_weight, n, "sample_weight").astype(np.int64)
            return -float((distances * w).sum())
        w = np.ones(n) if sample_weight is None else _counts(sample_weight, n, "sample_weight")
        return -float((self._float_distances(a, labels) * w).sum())
