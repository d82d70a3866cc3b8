"""The exceptions of talivo: every error of the library is one of them."""

import errno as _errno
import os as _os


class Error(Exception):
    """An error that the TALIVO library reported; the message is the library's."""


class InputError(Error, ValueError):
    """A bad argument or bad file contents (``filename``: the file read, if any)."""

    filename = None


class FileError(Error, OSError):
    """A file that cannot be opened, written, synced or renamed into place.

    The cases a caller tells apart are also the built-in classes of their
    errno: :class:`FileNotFoundError`, :class:`PermissionError`,
    :class:`IsADirectoryError`, :class:`NotADirectoryError` and
    :class:`FileExistsError`, with ``errno`` and ``filename`` set.
    """

    def __str__(self):
        # The library's message, which names the file already, not OSError's
        # "[Errno n] strerror: 'filename'" that setting the fields would give.
        return str(self.args[0]) if len(self.args) == 1 else OSError.__str__(self)


class FileNotFoundFileError(FileError, FileNotFoundError):
    pass


class PermissionFileError(FileError, PermissionError):
    pass


class IsADirectoryFileError(FileError, IsADirectoryError):
    pass


class NotADirectoryFileError(FileError, NotADirectoryError):
    pass


class FileExistsFileError(FileError, FileExistsError):
    pass


_OF_ERRNO = {
    _errno.ENOENT: FileNotFoundFileError,
    _errno.EACCES: PermissionFileError,
    _errno.EPERM: PermissionFileError,
    _errno.EISDIR: IsADirectoryFileError,
    _errno.ENOTDIR: NotADirectoryFileError,
    _errno.EEXIST: FileExistsFileError,
}


def file_error(message, number, filename):
    """The FileError of this errno (None: the plain class), its fields set.

    The message stays the library's: ``str()`` of an OSError made from one
    argument is that argument.
    """
    error = _OF_ERRNO.get(number, FileError)(message)
    error.errno = number
    error.strerror = _os.strerror(number) if number is not None else None
    error.filename = filename
    return error


class OutOfMemoryError(Error, MemoryError):
    """The memory the operation needs cannot be had."""


_not_fitted = None


def not_fitted_error_class():
    """scikit-learn's NotFittedError when it is installed, else one of the same bases."""
    global _not_fitted
    if _not_fitted is None:
        try:
            from sklearn.exceptions import NotFittedError
        except ImportError:
            class NotFittedError(ValueError, AttributeError):
                """An estimator used before it was fitted."""

            NotFittedError.__module__ = "talivo"
        _not_fitted = NotFittedError
    return _not_fitted


class TalivoWarning(UserWarning):
    """A warning of the library (for example a header total that does not add up)."""
