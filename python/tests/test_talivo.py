"""The Python package talivo against the programs' files, a brute-force search,
its errors, its memory and its threads."""

import errno
import gc
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import tracemalloc
import unittest
import warnings

import numpy as np
import pytest

import talivo

PROGRAM = os.environ.get("TALIVO_PROGRAM")
TRAIN_PROGRAM = os.environ.get("TALIVO_TRAIN_PROGRAM")
SOURCE_DIR = os.environ.get("TALIVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
needs_programs = pytest.mark.skipif(not PROGRAM or not TRAIN_PROGRAM, reason="programs not given")


def outstanding():
    return talivo._talivo.outstanding_blocks()


@pytest.fixture(autouse=True)
def balanced():
    """Every test leaves every counted block of the library released."""
    before = outstanding()
    yield
    assert outstanding() == before


# ---------------------------------------------------------------------------
# Files built byte by byte, as the format describes them
# ---------------------------------------------------------------------------

def set_file(word, bx, by, width, entries, description="", attributes=(0, 0, 0), total=None):
    """A version 2 vector set file: entries are (elements, freq, name or b"")."""
    total = sum(f for _, f, _ in entries) if total is None else total
    head = [f"{word} 2.0", str(bx), str(by), str(len(entries)), str(total), str(width),
            *map(str, attributes)]
    if description:
        head.append(description)
    head.append("-" * 37)
    body = bytearray("\n".join(head).encode() + b"\n")
    for elements, freq, name in entries:
        body += name + b"\0"
        for e in elements:
            body += (e & (2 ** (8 * width) - 1)).to_bytes(width, "big")
        body += struct.pack(">i", freq)
    return bytes(body)


def run(program, args, cwd):
    result = subprocess.run([program, *args], cwd=cwd, capture_output=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def random_set(rng, n, d, high, dtype):
    x = rng.integers(0, high, size=(n, d)).astype(dtype)
    x[n // 3: n // 3 + 20] = x[:20]  # duplicates, for ties
    return x


# ---------------------------------------------------------------------------
# Files: the same bytes as the programs'
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("width,values", [(1, [0, 7, 255]), (2, [0, 300, 65535]),
                                          (4, [-5, 0, 2**31 - 1])])
def test_read_and_write_give_the_file_back(tmp_path, width, values):
    entries = [([values[0], values[1]], 1, b"first"), ([values[2], values[0]], 3, b""),
               ([values[1], values[1]], 0, b"\xe9t\xe9")]
    data = set_file("VQ TRAINING SET", 2, 1, width, entries, "a set", (1, 0, 2))
    (tmp_path / "in.ts").write_bytes(data)
    s = talivo.read(tmp_path / "in.ts")
    assert s.kind == "training set" and s.vectors.dtype == {1: np.uint8, 2: np.uint16, 4: np.int32}[width]
    assert s.vectors.tolist() == [e for e, _, _ in entries]
    assert s.freq.tolist() == [1, 3, 0]
    assert s.names[0] == "first" and s.names[1] is None
    assert (s.block_shape, s.description, s.attributes, s.bytes_per_element) == ((2, 1), "a set", (1, 0, 2), width)
    talivo.write(tmp_path / "out.ts", s)
    assert (tmp_path / "out.ts").read_bytes() == data


def test_shipped_examples_read_and_write_byte_for_byte(tmp_path):
    ts = talivo.read(os.path.join(EXAMPLES, "image.ts"))
    cb = talivo.read(os.path.join(EXAMPLES, "image.cb"))
    pa = talivo.read(os.path.join(EXAMPLES, "image.pa"))
    assert cb.kind == "codebook" and pa.k == 16 and pa.labels.shape == (256,)
    talivo.write(tmp_path / "x.ts", ts)
    talivo.write(tmp_path / "x.cb", cb)
    talivo.write(tmp_path / "x.pa", pa, trainingset=ts)
    for name in ("ts", "cb"):
        assert (tmp_path / f"x.{name}").read_bytes() == open(os.path.join(EXAMPLES, f"image.{name}"), "rb").read()
    # A partitioning copies the training set's description, as talivo writes it.
    talivo.write_partitioning(tmp_path / "y.pa", pa.labels, 16, ts.names, ts.description)
    assert (tmp_path / "y.pa").read_bytes() == open(os.path.join(EXAMPLES, "image.pa"), "rb").read()


def test_typed_writers_write_a_record_whole_or_refuse_it(tmp_path):
    entries = [([1, 2, 3, 4], 5, b"first"), ([9, 8, 7, 6], 2**30, b""), ([0, 0, 0, 1], 0, b"third")]
    for word, writer, suffix in (("VQ TRAINING SET", talivo.write_training_set, "ts"),
                                 ("VQ CODEBOOK", talivo.write_codebook, "cb")):
        data = set_file(word, 2, 2, 2, entries, "four elements", (3, 0, 1))
        (tmp_path / f"in.{suffix}").write_bytes(data)
        record = talivo.read(tmp_path / f"in.{suffix}")
        writer(tmp_path / f"out.{suffix}", record)
        assert (tmp_path / f"out.{suffix}").read_bytes() == data
        for field in ({"freq": np.ones(3, np.int32)}, {"block_shape": (4, 1)},
                      {"description": "other"}, {"attributes": (0, 0, 1)}, {"names": [None] * 3}):
            with pytest.raises(TypeError, match=f"carries its own {next(iter(field))}"):
                writer(tmp_path / "refused", record, **field)
    # The partitioning and the training result, whole too.
    (tmp_path / "in.pa").write_bytes(open(os.path.join(EXAMPLES, "image.pa"), "rb").read())
    ts = talivo.read(os.path.join(EXAMPLES, "image.ts"))
    talivo.write_partitioning(tmp_path / "out.pa", talivo.read(tmp_path / "in.pa"), names=ts)
    assert (tmp_path / "out.pa").read_bytes() == (tmp_path / "in.pa").read_bytes()
    result = talivo.train(ts, 16, trials=5)
    talivo.write_codebook(tmp_path / "result.cb", result)
    talivo.write(tmp_path / "expected.cb", result.codebook_set())
    assert (tmp_path / "result.cb").read_bytes() == (tmp_path / "expected.cb").read_bytes()
    floats = talivo.train(ts.vectors / 3, 16, trials=5)
    with pytest.raises(ValueError, match="trained on floats through Quantization"):
        talivo.write_codebook(tmp_path / "r", floats)
    # Whole floats keep their integers: nothing of the map is lost.
    talivo.write_codebook(tmp_path / "floats.cb", talivo.train(ts.vectors * 1.0, 16, trials=5))
    talivo.write_codebook(tmp_path / "ints.cb", talivo.train(ts.vectors, 16, trials=5))
    assert (tmp_path / "floats.cb").read_bytes() == (tmp_path / "ints.cb").read_bytes()
    talivo.write_partitioning(tmp_path / "result.pa", result)
    assert talivo.read(tmp_path / "result.pa").labels.tolist() == result.labels.tolist()
    for call, text in ((lambda: talivo.write_partitioning(tmp_path / "r", result, k=3), "its own k"),
                       (lambda: talivo.write_training_set(tmp_path / "r", result), "not a training set"),
                       (lambda: talivo.write_codebook(tmp_path / "r", talivo.read(tmp_path / "in.pa")),
                        "not a codebook"),
                       (lambda: talivo.write_partitioning(tmp_path / "r", ts), "not a partitioning")):
        with pytest.raises(TypeError, match=text):
            call()
    assert not (tmp_path / "refused").exists() and not (tmp_path / "r").exists()


@needs_programs
def test_assign_and_centroids_write_what_talivo_writes(tmp_path):
    rng = np.random.default_rng(5)
    x = random_set(rng, 700, 6, 256, np.uint8)
    freq = rng.integers(0, 4, size=700).astype(np.int32)
    names = [f"v{i}" if i % 3 else None for i in range(700)]
    code = rng.integers(0, 256, size=(9, 6)).astype(np.uint8)
    code_freq = np.array([1, 0, 2, 1, 1, 1, 0, 1, 5], np.int32)  # two never chosen
    talivo.write_training_set(tmp_path / "t.ts", x, freq, names, (3, 2), "six elements")
    talivo.write_codebook(tmp_path / "c.cb", code, code_freq, (3, 2))
    run(PROGRAM, ["t", "c.cb", "by-program.pa"], tmp_path)
    labels, _ = talivo.assign(x, talivo.read(tmp_path / "c.cb"))
    talivo.write_partitioning(tmp_path / "by-module.pa", labels, 9, names, "six elements")
    assert (tmp_path / "by-module.pa").read_bytes() == (tmp_path / "by-program.pa").read_bytes()
    assert not np.isin(labels, [1, 6]).any()

    # The other direction, with an empty partition.
    labels[labels == 3] = 4
    talivo.write_partitioning(tmp_path / "p.pa", labels, 9, names)
    run(PROGRAM, ["t", "p.pa", "by-program.cb"], tmp_path)
    c, f = talivo.centroids(x, labels, 9, freq)
    assert c.dtype == np.uint8 and f[3] == 0 and not c[3].any()
    talivo.write_codebook(tmp_path / "by-module.cb", c, f, (3, 2))
    assert (tmp_path / "by-module.cb").read_bytes() == (tmp_path / "by-program.cb").read_bytes()


@needs_programs
@pytest.mark.parametrize("method,flag", [("k-means", "-M0"), ("random swap", "-M1")])
def test_train_writes_what_talivo_train_writes(tmp_path, method, flag):
    rng = np.random.default_rng(11)
    x = random_set(rng, 900, 4, 60, np.uint8)
    talivo.write_training_set(tmp_path / "t.ts", x, freq=rng.integers(1, 3, size=900),
                              block_shape=(2, 2), attributes=(0, 1, 0))
    run(TRAIN_PROGRAM, ["-K12", "-S7", "-I40", flag, "-Q0", "t", "program", "program"], tmp_path)
    result = talivo.train(talivo.read(tmp_path / "t.ts"), 12, method=method, seed=7, trials=40,
                          threads=2)
    talivo.write(tmp_path / "module.cb", result.codebook_set())
    talivo.write_partitioning(tmp_path / "module.pa", result.labels, 12)
    assert (tmp_path / "module.cb").read_bytes() == (tmp_path / "program.cb").read_bytes()
    assert (tmp_path / "module.pa").read_bytes() == (tmp_path / "program.pa").read_bytes()
    # The error: the exact sum, and the mean per element of it.
    _, distances = talivo.assign(x, talivo.VectorSet(result.codebook, result.frequencies))
    weights = talivo.read(tmp_path / "t.ts").freq.astype(np.int64)
    assert result.error_sum == int((distances * weights).sum())
    assert result.mse == pytest.approx(result.error_sum / (4 * weights.sum()), rel=1e-12)
    assert result.n_iter >= 1
    codebook, frequencies, labels, (error_sum, mse) = result
    assert codebook is result.codebook and labels is result.labels and error_sum == result.error_sum


@needs_programs
def test_train_from_given_code_vectors_is_talivo_train_with_a_start(tmp_path):
    rng = np.random.default_rng(5)
    x = random_set(rng, 700, 4, 60, np.uint8)
    talivo.write_training_set(tmp_path / "t.ts", x, block_shape=(2, 2))
    start = x[::70].copy()  # ten code vectors
    talivo.write_codebook(tmp_path / "start.cb", start, np.ones(10, np.int32), (2, 2))
    run(TRAIN_PROGRAM, ["-Cstart", "-S3", "-I30", "-Q0", "t", "program", "program"], tmp_path)
    result = talivo.train(talivo.read(tmp_path / "t.ts"), 10, init=start, seed=3, trials=30,
                          threads=3)
    talivo.write(tmp_path / "module.cb", result.codebook_set())
    assert (tmp_path / "module.cb").read_bytes() == (tmp_path / "program.cb").read_bytes()
    with pytest.raises(ValueError, match="init has 3 elements per code vector"):
        talivo.train(x, 10, init=start[:, :3])
    with pytest.raises(ValueError, match="init holds 10 code vectors, not k = 9"):
        talivo.train(x, 9, init=start)
    with pytest.raises(ValueError, match="init must be"):
        talivo.train(x, 10, init="random")


# ---------------------------------------------------------------------------
# The search against a brute-force numpy search
# ---------------------------------------------------------------------------

def brute_force(x, code, eligible):
    d2 = ((x.astype(np.int64)[:, None, :] - code.astype(np.int64)[None, :, :]) ** 2).sum(-1)
    d2 = np.where(eligible[None, :], d2, np.iinfo(np.int64).max)
    labels = d2.argmin(1)  # the first of equal distances: the lowest index
    return labels, d2[np.arange(len(x)), labels]


@pytest.mark.parametrize("dtype,low,high", [(np.uint8, 0, 256), (np.uint16, 0, 65536),
                                            (np.int32, -(2**28), 2**28), (np.int32, -3, 4)])
def test_assign_equals_a_brute_force_search(dtype, low, high):
    rng = np.random.default_rng(3)
    x = rng.integers(low, high, size=(2500, 16)).astype(dtype)
    code = np.concatenate([x[:40], rng.integers(low, high, size=(60, 16)).astype(dtype), x[:10]])
    freq = np.where(np.arange(len(code)) % 7 == 3, 0, 1).astype(np.int32)
    expected_labels, expected_distances = brute_force(x, code, freq >= 1)
    for threads in (1, 3, None):
        labels, distances = talivo.assign(x, talivo.VectorSet(code, freq), threads=threads)
        assert labels.dtype == np.int32 and distances.dtype == np.int64
        np.testing.assert_array_equal(labels, expected_labels)
        np.testing.assert_array_equal(distances, expected_distances)


def test_inputs_are_used_in_place_or_converted_losslessly():
    rng = np.random.default_rng(8)
    x = rng.integers(0, 256, size=(2_000_000, 16)).astype(np.uint8)
    code = x[:64].copy()
    x.setflags(write=False)  # never written to
    tracemalloc.start()
    labels, distances = talivo.assign(x, code)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    # The outputs and nothing of the size of the input.
    assert peak < labels.nbytes + distances.nbytes + x.nbytes // 10
    # Other layouts and widths give the same result.
    expected = labels[:5000]
    for variant in (x[:5000].astype(np.int64), x[:5000].astype(np.int16), np.asfortranarray(x[:5000]),
                    x[:5000].astype(">u2"), x[:5000].astype(np.uint32), x[:5000].astype(bool) * 0 + x[:5000]):
        np.testing.assert_array_equal(talivo.assign(variant, code)[0], expected)


@pytest.mark.parametrize("vectors,error,text", [
    (np.zeros((4, 2), np.float64), TypeError, "must be an array of integers, not of float64"),
    (np.zeros(4, np.uint8), ValueError, "must be a 2-D array (vectors x elements), not 1-D"),
    (np.zeros((4, 0), np.uint8), ValueError, "at least one element per vector"),
    (np.array([[2**31, 0]], np.int64), ValueError, "the element 2147483648 does not fit 32 bits"),
])
def test_unfit_arrays_are_refused_before_any_work(vectors, error, text):
    with pytest.raises(error) as raised:
        talivo.assign(vectors, np.zeros((1, 2), np.uint8))
    assert text in str(raised.value)


# ---------------------------------------------------------------------------
# Errors: the library's messages, as Python exceptions
# ---------------------------------------------------------------------------

def error_cases(tmp_path):
    (tmp_path / "old.cb").write_bytes(b"old")
    whole = set_file("VQ CODEBOOK", 2, 1, 1, [([1, 2], 1, b"a"), ([3, 4], 1, b"")])
    (tmp_path / "cut.cb").write_bytes(whole[:-3])
    (tmp_path / "bad.pa").write_bytes(b"VQ PARTITIONING 2.0\n2\n3\n" + b"-" * 37 + b"\n1\n5\n1\n")
    x = np.array([[0, 0], [1, 1], [1, 1]], np.uint8)
    return [
        (lambda: talivo.read(tmp_path / "none.ts"), talivo.FileError, FileNotFoundError,
         f"Cannot find the file: {tmp_path / 'none.ts'}"),
        (lambda: talivo.read(tmp_path / "cut.cb"), talivo.InputError, ValueError,
         f"{tmp_path / 'cut.cb'}: premature end of file"),
        (lambda: talivo.read(tmp_path / "bad.pa"), talivo.InputError, ValueError,
         f"{tmp_path / 'bad.pa'}: Invalid partition index (5) found."),
        (lambda: talivo.write_codebook(tmp_path / "old.cb", x), talivo.FileError, FileExistsError,
         f"File already exists: {tmp_path / 'old.cb'}"),
        (lambda: talivo.write_codebook(tmp_path / "no" / "x.cb", x), talivo.FileError,
         FileNotFoundError, f"Couldn't open the file: {tmp_path / 'no' / 'x.cb'}"),
        (lambda: talivo.write_training_set(tmp_path / "wide.ts", np.array([[1, 300]], np.uint16),
                                           bytes_per_element=1),
         talivo.InputError, ValueError,
         "Vector element value is too big (300). Increase bytes/elem ratio."),
        (lambda: talivo.train(x, 3), talivo.InputError, ValueError,
         "The training set has 2 distinct vectors with a frequency of 1 or more, fewer "
         "than the 3 code vectors asked for."),
        (lambda: talivo.train(x, 1, weights=[1, -1, 1]), talivo.InputError, ValueError,
         "Training vector 2 has the negative frequency -1."),
        (lambda: talivo.train(x[:0], 1), talivo.InputError, ValueError,
         "The training set has no vectors."),
        (lambda: talivo.assign(x, talivo.VectorSet(x, np.zeros(3, np.int32))), talivo.InputError,
         ValueError, "The codebook has no code vector with a frequency of 1 or more."),
        (lambda: talivo.train(x, 1, method="annealing"), ValueError, ValueError,
         "method must be 'k-means' or 'random swap', not 'annealing'"),
    ]


def test_every_error_raises_its_kind_with_the_library_message(tmp_path):
    for call, kind, builtin, message in error_cases(tmp_path):
        with pytest.raises(kind) as raised:
            call()
        assert isinstance(raised.value, builtin)
        assert str(raised.value) == message
    # Nothing left behind: no temporary file, the old output as it was.
    assert sorted(os.listdir(tmp_path)) == ["bad.pa", "cut.cb", "old.cb"]
    assert (tmp_path / "old.cb").read_bytes() == b"old"


def file_cases(tmp_path):
    (tmp_path / "dir").mkdir()
    (tmp_path / "plain").write_bytes(b"x")
    x = np.zeros((1, 2), np.uint8)
    return [  # call, class, errno, file named
        (lambda: talivo.read(tmp_path / "none.ts"), FileNotFoundError, errno.ENOENT, "none.ts"),
        (lambda: talivo.read(tmp_path / "dir"), IsADirectoryError, errno.EISDIR, "dir"),
        (lambda: talivo.read(str(tmp_path / "dir") + "/"), IsADirectoryError, errno.EISDIR, "dir/"),
        (lambda: talivo.read(tmp_path / "plain" / "a.ts"), NotADirectoryError, errno.ENOTDIR,
         "plain/a.ts"),
        (lambda: talivo.write_codebook(tmp_path / "dir", x), FileExistsError, errno.EEXIST, "dir"),
        (lambda: talivo.write_codebook(tmp_path / "dir", x, overwrite=True), IsADirectoryError,
         errno.EISDIR, "dir"),
        (lambda: talivo.write_partitioning(tmp_path / "no" / "a.pa", [0]), FileNotFoundError,
         errno.ENOENT, "no/a.pa"),
        (lambda: talivo.write_training_set(tmp_path / "plain" / "a.ts", x), NotADirectoryError,
         errno.ENOTDIR, "plain/a.ts"),
    ]


def test_file_errors_are_the_built_in_classes_of_their_case(tmp_path):
    for call, builtin, number, name in file_cases(tmp_path):
        with pytest.raises(talivo.FileError) as raised:
            call()
        error = raised.value
        assert isinstance(error, builtin), (name, type(error))
        assert (error.errno, error.strerror) == (number, os.strerror(number))
        assert error.filename == str(tmp_path / name) or error.filename == str(tmp_path) + "/" + name
        assert error.filename in str(error) and not str(error).startswith("ERROR")
    assert sorted(os.listdir(tmp_path)) == ["dir", "plain"]


@pytest.mark.skipif(os.geteuid() == 0, reason="the superuser reads and writes every file")
def test_a_file_without_permission_is_a_permission_error(tmp_path):
    (tmp_path / "locked.ts").write_bytes(b"VQ TRAINING SET 2.0\n")
    (tmp_path / "locked.ts").chmod(0)
    (tmp_path / "shut").mkdir(mode=0o500)
    for call in (lambda: talivo.read(tmp_path / "locked.ts"),
                 lambda: talivo.write_codebook(tmp_path / "shut" / "a.cb", np.zeros((1, 1), np.uint8))):
        with pytest.raises(talivo.FileError) as raised:
            call()
        assert isinstance(raised.value, PermissionError) and raised.value.errno == errno.EACCES


def test_messages_of_a_read_name_the_file_and_the_programs_keep_their_prefix(tmp_path):
    whole = set_file("VQ TRAINING SET", 2, 1, 1, [([1, 2], 1, b"a")])
    (tmp_path / "cut.ts").write_bytes(whole[:-2])
    (tmp_path / "empty.ts").write_bytes(b"")
    for name, text in (("cut.ts", "premature end of file"), ("empty.ts", "empty header (NULL)")):
        with pytest.raises(talivo.InputError) as raised:
            talivo.read(tmp_path / name)
        assert str(raised.value) == f"{tmp_path / name}: {text}"
        assert raised.value.filename == str(tmp_path / name)
    if PROGRAM:
        (tmp_path / "c.cb").write_bytes(set_file("VQ CODEBOOK", 2, 1, 1, [([1, 2], 1, b"")]))
        out = subprocess.run([PROGRAM, "cut.ts", "c.cb", "p.pa"], cwd=tmp_path, capture_output=True)
        assert out.stdout == b"ERROR: premature end of file\n" and out.returncode == 255


@pytest.mark.parametrize("method", ["k-means", "random swap"])
def test_weights_summing_beyond_32_bits_are_refused(method):
    # In a child: a training that cannot carry the sum must not take the interpreter down.
    script = (
        "import numpy as np, talivo\n"
        "x = np.arange(200, dtype=np.uint8).reshape(100, 2)\n"
        "w = np.ones(100, np.int64); w[:3] = 2**31 - 1\n"
        "try:\n"
        f"    talivo.train(x, 4, w, method={method!r})\n"
        "    print('trained')\n"
        "except talivo.InputError as error:\n"
        "    print('refused:', error)\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "refused: The frequencies of the training set sum to more than 2147483647.\n"


def test_memory_the_process_cannot_have_raises_memory_error(tmp_path):
    # One vector of 600,000,000 elements of 0 bytes each: a small file whose
    # record needs 2.4 GB, above the data limit the child sets.
    (tmp_path / "big.ts").write_bytes(b"VQ TRAINING SET 2.0\n600000000\n1\n1\n1\n0\n0\n0\n0\n"
                                      + b"-" * 37 + b"\n\0\0\0\0\1")
    script = (
        "import resource, sys, talivo\n"
        "resource.setrlimit(resource.RLIMIT_DATA, (2**31, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    talivo.read(sys.argv[1])\n"
        "except talivo.OutOfMemoryError as error:\n"
        "    assert isinstance(error, MemoryError)\n"
        "    print(error, talivo._talivo.outstanding_blocks())\n")
    out = subprocess.run([sys.executable, "-c", script, str(tmp_path / "big.ts")], capture_output=True,
                         text=True, check=True).stdout
    assert out.startswith("allocate: Out of memory in file `") and out.endswith(". Requiring 2400000056 0\n")


def test_warnings_are_python_warnings(tmp_path):
    (tmp_path / "w.ts").write_bytes(set_file("VQ TRAINING SET", 1, 1, 1, [([4], 1, b"")], total=9))
    with pytest.warns(talivo.TalivoWarning) as seen:
        s = talivo.read(tmp_path / "w.ts")
    assert s.freq.tolist() == [1]
    assert [str(w.message) for w in seen] == [
        f"{tmp_path / 'w.ts'}: WARNING: TotalFreq header field = 9 but calculated totalfreq = 1."]
    assert seen[0].filename == __file__  # where read was called
    with warnings.catch_warnings():
        warnings.simplefilter("error", talivo.TalivoWarning)
        with pytest.raises(talivo.TalivoWarning, match="w.ts: WARNING: TotalFreq"):
            talivo.read(tmp_path / "w.ts")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_memory_stays_flat_over_ten_thousand_failing_calls(tmp_path):
    cases = error_cases(tmp_path)

    def fail(rounds):
        for i in range(rounds):
            call, kind, _, _ = cases[i % len(cases)]
            try:
                call()
            except kind:
                pass
    fail(500)
    gc.collect()
    before = resident_bytes()
    fail(10_000)
    gc.collect()
    assert resident_bytes() - before < 4 * 2**20
    assert sorted(os.listdir(tmp_path)) == ["bad.pa", "cut.cb", "old.cb"]


# ---------------------------------------------------------------------------
# Training: progress, interruption, threads
# ---------------------------------------------------------------------------

def test_progress_gets_iteration_error_and_time_and_may_stop_the_training():
    rng = np.random.default_rng(2)
    x = rng.integers(0, 256, size=(3000, 8)).astype(np.uint8)
    seen = []
    result = talivo.train(x, 10, trials=30, progress=seen.append)
    assert [s["phase"] for s in seen][0] == "seeding" and seen[-1]["phase"] == "done"
    assert {"iteration", "error", "time", "moved", "kept", "steps"} <= set(seen[1])
    assert seen[-1]["error"] == pytest.approx(result.mse)
    assert all(a["time"] <= b["time"] for a, b in zip(seen, seen[1:]))

    def interrupt(info):
        if info["phase"] == "k-means":
            raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        talivo.train(x, 10, progress=interrupt)
    again = talivo.train(x, 10, trials=30)
    np.testing.assert_array_equal(again.codebook, result.codebook)


def test_ctrl_c_stops_a_long_training_within_a_second(tmp_path):
    script = (
        "import sys, numpy as np, talivo\n"
        "x = np.random.default_rng(1).integers(0, 256, size=(200000, 16)).astype(np.uint8)\n"
        "def started(info):\n"
        "    if info['phase'] != 'seeding': print('running', flush=True)\n"
        "try:\n"
        "    talivo.train(x, 256, trials=100000, progress=started)\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', talivo._talivo.outstanding_blocks(), flush=True)\n")
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ), cwd=tmp_path)
    assert child.stdout.readline() == "running\n"
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    line = child.stdout.readline()
    while line == "running\n":
        line = child.stdout.readline()
    elapsed = time.monotonic() - sent
    assert line == "interrupted 0\n"
    assert elapsed < 1.0
    assert child.wait(timeout=60) == 0
    assert os.listdir(tmp_path) == []


def test_a_progress_callback_may_call_the_library(tmp_path):
    rng = np.random.default_rng(3)
    x = rng.integers(0, 256, size=(3000, 8)).astype(np.uint8)
    plain = talivo.train(x, 10, trials=10)
    calls = []

    def progress(info):
        labels, _ = talivo.assign(x[:50], plain.codebook)
        with pytest.raises(FileNotFoundError):
            talivo.read(tmp_path / "missing.ts")
        calls.append((labels == plain.labels[:50]).all())
    done = {}
    # In a thread of its own, so that a call that waited for the outer one
    # would fail the test instead of hanging it.
    worker = threading.Thread(
        target=lambda: done.setdefault("result", talivo.train(x, 10, trials=10, progress=progress)),
        daemon=True)
    worker.start()
    worker.join(timeout=120)
    assert not worker.is_alive(), "a call from the progress callback waited for the training"
    assert done["result"] == plain and calls and all(calls)
    assert talivo._talivo.outstanding_blocks() == 0


def test_threads_at_once_while_one_meets_errors(tmp_path):
    rng = np.random.default_rng(5)
    x = rng.integers(0, 256, size=(40000, 16)).astype(np.uint8)
    code = x[:64].copy()
    expected = talivo.assign(x, code, threads=1)[0]
    (tmp_path / "cut.ts").write_bytes(b"VQ TRAINING SET 2.0\n5\n1\n")
    outcome = {}

    def searching():
        same = all((talivo.assign(x, code, threads=2)[0] == expected).all() for _ in range(8))
        outcome["search"] = same and talivo._talivo.outstanding_blocks() == 0

    def failing():
        caught = 0
        for _ in range(50):
            try:
                talivo.read(tmp_path / "cut.ts")
            except talivo.InputError:
                caught += 1
        outcome["errors"] = caught == 50 and talivo._talivo.outstanding_blocks() == 0
    threads = [threading.Thread(target=searching), threading.Thread(target=failing)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcome == {"search": True, "errors": True}


def test_threads_of_python_and_of_the_library_give_the_same_results():
    rng = np.random.default_rng(4)
    x = rng.integers(0, 256, size=(20000, 8)).astype(np.uint8)
    serial = talivo.train(x, 16, trials=20, threads=1)
    code = serial.codebook
    expected = talivo.assign(x, code, threads=1)
    results = {}

    def work(i):
        if i % 2:
            results[i] = talivo.train(x, 16, trials=20, threads=1 + i % 3).codebook
        else:
            results[i] = talivo.assign(x, code, threads=None)[0]
    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, value in results.items():
        np.testing.assert_array_equal(value, code if i % 2 else expected[0])
    assert len(results) == 6


# ---------------------------------------------------------------------------
# The estimator
# ---------------------------------------------------------------------------

def test_quantizer_follows_the_estimator_conventions():
    rng = np.random.default_rng(6)
    x = np.concatenate([rng.integers(0, 20, size=(300, 4)), rng.integers(200, 255, size=(300, 4))]).astype(np.uint8)
    q = talivo.Quantizer(n_clusters=5, seed=3, trials=20)
    assert q.get_params() == {"n_clusters": 5, "method": "random swap", "random_state": 1, "seed": 3,
                              "trials": 20, "threads": None, "scale": "auto", "n_init": 1}
    labels = q.fit_predict(x)
    assert q.cluster_centers_.shape == (5, 4) and q.n_iter_ >= 1
    np.testing.assert_array_equal(q.predict(x), labels)
    np.testing.assert_array_equal(q.labels_, labels)
    assert q.score(x) == -q.inertia_
    distances = q.transform(x)
    np.testing.assert_array_equal(distances.argmin(1), labels)
    assert q.set_params(n_clusters=3) is q and q.n_clusters == 3
    with pytest.raises(ValueError):
        q.set_params(colour=1)
    w = rng.integers(1, 4, size=600)
    weighted = talivo.Quantizer(5, seed=3, trials=20).fit(x, sample_weight=w)
    order = np.lexsort(x.T[::-1])  # the samples go to the training in the order of their integers
    np.testing.assert_array_equal(weighted.cluster_centers_,
                                  talivo.train(x[order], 5, w[order], seed=3, trials=20).codebook)


def test_quantizer_in_a_scikit_learn_pipeline():
    sklearn = pytest.importorskip("sklearn")
    from sklearn.base import clone
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer
    rng = np.random.default_rng(9)
    x = rng.integers(0, 255, size=(500, 4)).astype(np.uint8)
    pipe = make_pipeline(FunctionTransformer(lambda a: a // 2), talivo.Quantizer(n_clusters=4, trials=10))
    labels = pipe.fit_predict(x)
    assert labels.shape == (500,)
    copy = clone(pipe.steps[-1][1])
    assert copy.get_params() == pipe.steps[-1][1].get_params()


# ---------------------------------------------------------------------------
# Several processes: mpi4py and Dask
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("processes", [1, 2, 3])
def test_shares_over_mpi4py_give_the_bytes_of_one_process(processes, tmp_path):
    pytest.importorskip("mpi4py")
    mpirun = shutil.which("mpirun")
    if mpirun is None:
        pytest.skip("no mpirun (openmpi-bin)")
    # Open MPI as root, on shared memory and loopback only, with more processes than CPUs.
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMPI_MCA_btl="self,vader", OMPI_MCA_rmaps_base_oversubscribe="1",
               PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([mpirun, "-n", str(processes), sys.executable, "-m", "mpi4py",
                          os.path.join(os.path.dirname(__file__), "mpi_train.py")],
                         capture_output=True, text=True, env=env, cwd=tmp_path, timeout=300)
    assert out.returncode == 0 and out.stdout == "same\n", out.stdout + out.stderr


def test_the_readmes_dask_recipe():
    da = pytest.importorskip("dask.array")
    rng = np.random.default_rng(17)
    x = rng.integers(0, 256, size=(10_000, 8)).astype(np.uint8)
    codebook = talivo.train(x, 16, trials=5).codebook
    blocks = da.from_array(x, chunks=(1_500, 8))
    labels = blocks.map_blocks(lambda b: talivo.assign(b, codebook)[0], drop_axis=1,
                               dtype=np.int32)
    np.testing.assert_array_equal(labels.compute(), talivo.assign(x, codebook)[0])
    distances = blocks.map_blocks(lambda b: talivo.assign(b, codebook)[1], drop_axis=1,
                                  dtype=np.int64)
    assert int(distances.sum().compute()) == int(talivo.assign(x, codebook)[1].sum())


# ---------------------------------------------------------------------------
# Installation
# ---------------------------------------------------------------------------

def test_setup_says_what_the_interpreter_lacks(tmp_path):
    # An interpreter without numpy and wheel, as a version manager's often is.
    script = ("import sys; sys.modules['numpy'] = sys.modules['wheel'] = None\n"
              f"sys.argv = ['setup.py', 'bdist_wheel']\n"
              f"import runpy; runpy.run_path({os.path.join(SOURCE_DIR, 'setup.py')!r}, run_name='__main__')\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path)
    assert out.returncode == 1 and out.stdout == ""
    assert out.stderr.startswith(f"talivo: cannot be built by {sys.executable} (Python ")
    assert "it lacks numpy (Debian: python3-numpy), wheel (Debian: python3-wheel)." in out.stderr
    assert "/usr/bin/python3 -m venv --system-site-packages venv" in out.stderr
    assert os.listdir(tmp_path) == []


def test_cmake_install_puts_the_package_in_the_prefix(tmp_path):
    build = os.environ.get("TALIVO_BUILD_DIR")
    folder = os.environ.get("TALIVO_PYTHON_INSTALL_DIR")
    if not build or not folder:
        pytest.skip("no build tree given")
    subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path), "--component", "python"],
                   check=True, capture_output=True)
    env = dict(os.environ, PYTHONPATH=str(tmp_path / folder))
    out = subprocess.run([sys.executable, "-c", "import talivo; print(talivo.__file__)"],
                         env=env, capture_output=True, text=True, check=True, cwd=tmp_path).stdout
    assert out.startswith(str(tmp_path / folder))


# ---------------------------------------------------------------------------
# Python's conventions
# ---------------------------------------------------------------------------

def test_version_typing_and_annotations():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as cmake:
        assert f"project(talivo VERSION {talivo.__version__} " in cmake.read()
    with open(os.path.join(SOURCE_DIR, "pyproject.toml")) as project:
        assert f'version = "{talivo.__version__}"' in project.read()
    assert os.path.exists(os.path.join(os.path.dirname(talivo.__file__), "py.typed"))
    import inspect
    for name in ("read", "write", "write_training_set", "write_codebook", "write_partitioning",
                 "assign", "centroids", "train"):
        signature = inspect.signature(getattr(talivo, name))
        assert signature.return_annotation is not inspect.Signature.empty, name
        assert all(p.annotation is not inspect.Parameter.empty
                   for p in signature.parameters.values()), name


def test_random_state_as_scikit_learn_takes_it():
    x = np.random.default_rng(1).integers(0, 256, size=(400, 3)).astype(np.uint8)

    def codebook(**given):
        return talivo.train(x, 6, trials=5, **given).codebook
    np.testing.assert_array_equal(codebook(random_state=7), codebook(seed=7))
    np.testing.assert_array_equal(codebook(), codebook(random_state=1))
    # None: a seed from numpy's global generator; a Generator or RandomState: one from it.
    np.random.seed(3)
    drawn = codebook(random_state=None)
    np.random.seed(3)
    np.testing.assert_array_equal(codebook(random_state=None), drawn)
    for make in (np.random.default_rng, np.random.RandomState):
        np.testing.assert_array_equal(codebook(random_state=make(5)), codebook(random_state=make(5)))
    assert any(not np.array_equal(codebook(random_state=s), codebook(random_state=1))
               for s in (2, 3, 4))
    for bad in (-1, 2**63 + 1, 1.5, True, "1"):
        with pytest.raises(ValueError, match="random_state must be None, a non-negative integer"):
            talivo.train(x, 6, random_state=bad)


def test_bool_arrays_are_refused():
    b = np.zeros((4, 2), bool)
    for call in (lambda: talivo.assign(b, np.zeros((1, 2), np.uint8)), lambda: talivo.train(b, 1),
                 lambda: talivo.train(b.astype(np.uint8), 1, weights=np.ones(4, bool)),
                 lambda: talivo.Quantizer(1).fit(b)):
        with pytest.raises(TypeError, match="bool"):
            call()


def test_records_compare_by_value_and_print_briefly(tmp_path):
    x = np.random.default_rng(2).integers(0, 256, size=(20_000, 16)).astype(np.uint8)
    a, b = talivo.train(x, 4, trials=3), talivo.train(x.copy(), 4, trials=3, threads=1)
    assert a == b and not a != b
    assert a != talivo.train(x, 4, trials=3, random_state=2)
    names = [f"block {i}" for i in range(20_000)]
    talivo.write_training_set(tmp_path / "t.ts", x, names=names, block_shape=(4, 4), description="d")
    s = talivo.read(tmp_path / "t.ts")
    assert s == talivo.read(tmp_path / "t.ts") and s != dataclasses_replace(s, description="e")
    assert s != dataclasses_replace(s, vectors=s.vectors[:, ::-1].copy()) and s != a
    text = repr(s)
    assert len(text) < 200 and "20000 vectors" in text and "'block 0', 'block 1', 'block 2', ..." in text
    assert "uint8" in text and "(4, 4)" in text
    assert len(repr(a)) < 300 and len(repr(a.partitioning())) < 100
    assert talivo.Partitioning(np.array([0, 1]), 2) == talivo.Partitioning(np.array([0, 1], np.int64), 2)


def dataclasses_replace(record, **changes):
    import dataclasses
    return dataclasses.replace(record, **changes)


# ---------------------------------------------------------------------------
# Float data, quantized on purpose
# ---------------------------------------------------------------------------

def float_blobs(rng, n=600, d=5, k=6, spread=0.3):
    centers = rng.normal(0, 3, size=(k, d)) * np.linspace(1, 10, d)  # columns of unlike ranges
    return centers[rng.integers(0, k, n)] + rng.normal(0, spread, size=(n, d))


def test_float_data_train_on_one_map_of_16_bits():
    rng = np.random.default_rng(12)
    x = float_blobs(rng)
    result = talivo.train(x, 6, trials=20)
    q = result.quantization
    low = x.min(0)
    span = (x.max(0) - low).max()
    assert q.scale == 65535 / span and np.array_equal(q.offset, low)
    ints = q.forward(x)
    assert ints.dtype == np.uint16 and ints.min() == 0 and ints.max() == 65535
    assert np.array_equal(ints, np.rint((x - low) * (65535 / span)))
    # The same as training on the integers by hand, and the centres mapped back.
    by_hand = talivo.train(ints, 6, trials=20)
    np.testing.assert_array_equal(result.codebook, by_hand.codebook)
    np.testing.assert_array_equal(result.labels, by_hand.labels)
    np.testing.assert_array_equal(result.centers, result.codebook / q.scale + low)
    # The same for every thread count and for float32 data of the same values.
    for threads in (1, 3):
        assert talivo.train(x, 6, trials=20, threads=threads) == result
    single = x.astype(np.float32)
    assert talivo.train(single, 6, trials=20) == talivo.train(single.astype(np.float64), 6, trials=20)
    # A number as the scale: multiplied and rounded, no offset.
    given = talivo.train(x, 6, trials=20, scale=100)
    np.testing.assert_array_equal(given.codebook, talivo.train(np.rint(x * 100).astype(np.int32), 6,
                                                               trials=20).codebook)
    assert np.array_equal(given.quantization.offset, np.zeros(5))
    # Code vectors to start from are taken in the data's units.
    start = x[:6]
    assert talivo.train(x, 6, init=start, trials=5) == talivo.train(x, 6, init=q.forward(start).astype(np.float64) / q.scale + low, trials=5)
    with pytest.raises(ValueError, match="beyond 32 bits"):
        talivo.train(x, 6, scale=1e12)
    for bad in ("fixed", 0, -1.0, float("nan"), True):
        with pytest.raises(ValueError, match="scale must be 'auto' or a positive number"):
            talivo.train(x, 6, scale=bad)


def test_integral_floats_are_the_integers_they_hold():
    x = np.random.default_rng(13).integers(-5000, 90000, size=(500, 3))
    as_float = talivo.train(x.astype(np.float64), 5, trials=10)
    as_int = talivo.train(x, 5, trials=10)
    np.testing.assert_array_equal(as_float.codebook, as_int.codebook)
    assert as_float.quantization.scale == 1.0 and not as_float.quantization.offset.any()
    assert as_float.centers.dtype == np.float64
    q = talivo.Quantizer(5, trials=10).fit(x.astype(np.float32))
    np.testing.assert_array_equal(q.cluster_centers_,
                                  talivo.Quantizer(5, trials=10).fit(x).cluster_centers_)
    assert q.cluster_centers_.dtype == np.float64


@pytest.mark.parametrize("data,error,text", [
    (np.array([[0.0, np.nan]]), ValueError, "hold NaN"),
    (np.array([[0.0, np.inf]]), ValueError, "hold inf"),
    (np.array([[0.0, -np.inf]]), ValueError, "hold inf"),
    (np.array([[1 + 2j, 0]]), ValueError, "Complex data not supported"),
    (np.array([[1, {"a": 1}]], dtype=object), TypeError, "object array must hold numbers only"),
    (np.array([["a", "b"]]), TypeError, "must be an array of integers, not of <U1"),
    (np.zeros(3), ValueError, "not 1-D. Reshape your data either using array.reshape(-1, 1)"),
])
def test_data_that_cannot_be_quantized_are_refused_by_name(data, error, text):
    for call in (lambda: talivo.train(data, 1), lambda: talivo.Quantizer(1).fit(data)):
        with pytest.raises(error) as raised:
            call()
        assert text in str(raised.value)


def test_sparse_input_is_refused_by_name():
    sparse = pytest.importorskip("scipy.sparse")
    with pytest.raises(ValueError, match="sparse input is not taken"):
        talivo.Quantizer(1).fit(sparse.csr_matrix(np.eye(3)))


def test_object_arrays_of_numbers_are_numbers():
    x = float_blobs(np.random.default_rng(3), n=100)
    assert talivo.train(x.astype(object), 3, trials=5) == talivo.train(x, 3, trials=5)


# ---------------------------------------------------------------------------
# The estimator against scikit-learn's checks
# ---------------------------------------------------------------------------

ESTIMATORS = [dict(n_clusters=3, trials=10), dict(n_clusters=3, method="k-means", n_init=3),
              dict(n_clusters=4, trials=10, scale=1000.0, random_state=None)]


@pytest.mark.parametrize("params", ESTIMATORS, ids=lambda p: ",".join(f"{k}={v}" for k, v in p.items()))
def test_every_estimator_check_of_a_clusterer_passes(params):
    pytest.importorskip("sklearn")
    from functools import partial
    from sklearn.utils.estimator_checks import check_estimator, _yield_clustering_checks
    q = talivo.Quantizer(**params)
    # check_estimator gives the clustering checks to subclasses of its ClusterMixin
    # only; this package does not depend on scikit-learn, so they are added here.
    checks = [check for _, check in check_estimator(q, generate_only=True)]
    checks += [partial(check, "Quantizer") for check in _yield_clustering_checks(q)]
    assert len(checks) >= 45
    failed, skipped = [], []
    for check in checks:
        name = getattr(check, "func", check).__name__
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                check(q)
        except unittest.SkipTest as why:
            skipped.append(f"{name}: {why}")
        except Exception as error:  # noqa: BLE001 - every failure is listed
            failed.append(f"{name}: {type(error).__name__}: {error}")
    assert failed == []
    assert all("pandas is not installed" in s for s in skipped)


def test_quantizer_on_float_data():
    rng = np.random.default_rng(21)
    x = float_blobs(rng, n=800)
    q = talivo.Quantizer(6, trials=20).fit(x)
    assert q.cluster_centers_.dtype == np.float64 and q.quantization_.scale == 65535 / (x.max(0) - x.min(0)).max()
    np.testing.assert_array_equal(q.predict(x), q.labels_)
    distances = ((x - q.cluster_centers_[q.labels_]) ** 2).sum(1)
    assert q.inertia_ == pytest.approx(distances.sum(), rel=1e-12) and q.score(x) == pytest.approx(-q.inertia_)
    np.testing.assert_array_equal(q.transform(x).argmin(1), q.labels_)
    # A zero weight is no sample, wherever it stands; the order of the samples does not count.
    far = x + 50
    both = np.concatenate([x, far])
    w = np.concatenate([np.ones(800), np.zeros(800)])
    shuffle = rng.permutation(1600)
    weighted = talivo.Quantizer(6, trials=20).fit(both[shuffle], sample_weight=w[shuffle])
    np.testing.assert_array_equal(weighted.cluster_centers_, q.cluster_centers_)
    assert weighted.inertia_ == pytest.approx(q.inertia_, rel=1e-12)
    np.testing.assert_array_equal(weighted.labels_, weighted.predict(both[shuffle]))
    with pytest.raises(ValueError, match="whole numbers"):
        talivo.Quantizer(6).fit(x, sample_weight=np.full(800, 0.5))
    with pytest.raises(ValueError, match="must not be negative"):
        talivo.Quantizer(6).fit(x, sample_weight=-np.ones(800))
    with pytest.raises(ValueError, match="n_samples=3 should be >= n_clusters=6"):
        talivo.Quantizer(6).fit(x[:3])
    # n_init: the least error of the seeds random_state, random_state + 1, ...
    errors = [talivo.Quantizer(6, method="k-means", random_state=s).fit(x).inertia_ for s in (4, 5, 6)]
    best = talivo.Quantizer(6, method="k-means", random_state=4, n_init=3).fit(x)
    assert best.inertia_ == min(errors)


def test_quantizer_unfitted_1d_pickled_and_cloned():
    import pickle
    x = float_blobs(np.random.default_rng(4), n=200)
    q = talivo.Quantizer(3, trials=5)
    with pytest.raises(talivo.NotFittedError) as raised:
        q.predict(x)
    assert isinstance(raised.value, ValueError) and isinstance(raised.value, AttributeError)
    q.fit(x)
    with pytest.raises(ValueError, match="Reshape your data"):
        q.predict(x[0])
    with pytest.raises(ValueError, match="X has 4 features, but Quantizer is expecting 5 features"):
        q.predict(x[:, :4])
    again = pickle.loads(pickle.dumps(q))
    np.testing.assert_array_equal(again.predict(x), q.predict(x))
    assert again.result_ == q.result_ and again.quantization_ == q.quantization_
    pytest.importorskip("sklearn")
    from sklearn.base import clone
    from sklearn.exceptions import NotFittedError
    assert talivo.NotFittedError is NotFittedError
    copy = clone(q)
    assert copy.get_params() == q.get_params() and not hasattr(copy, "cluster_centers_")
    np.testing.assert_array_equal(copy.fit(x).cluster_centers_, q.cluster_centers_)
    assert repr(talivo.Quantizer(3, trials=5)) == "Quantizer(n_clusters=3, trials=5)"


def test_not_fitted_error_without_scikit_learn():
    script = ("import sys; sys.modules['sklearn'] = None\n"
              "import talivo\n"
              "e = talivo.NotFittedError\n"
              "print(e.__module__, issubclass(e, ValueError), issubclass(e, AttributeError))\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout == "talivo True True\n"


def readme_examples():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index("## From Python"):text.index("## File formats")]
    return section.split("```python\n")[1:]


def shown(value) -> str:
    if isinstance(value, tuple):
        return ", ".join(map(str, value))
    return " ".join(str(value).split())


@pytest.mark.parametrize("block", range(2))
def test_the_readmes_examples_give_what_it_shows(block):
    pytest.importorskip("sklearn")
    code = readme_examples()[block].split("```")[0]
    scope, pending, checked = {}, "", 0
    for line in code.splitlines():
        pending += line + "\n"
        try:
            compile(pending, "README", "exec")
        except SyntaxError:
            continue
        statement, _, comment = pending.strip().partition("  #")
        pending = ""
        try:
            expression = compile(statement, "README", "eval")
        except SyntaxError:
            exec(statement, scope)
            continue
        value = eval(expression, scope)
        comment = " ".join(comment.split())
        if comment and "..." not in comment.split(" ")[0]:
            assert comment.startswith(shown(value)), (statement, shown(value), comment)
            checked += 1
    assert checked >= 5
