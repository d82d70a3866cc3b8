"""The exceptions of talivo: every error of the library is one of them."""


class Error(Exception):
    """An error that the TALIVO library reported; the message is the library's."""


class InputError(Error, ValueError):
    """A bad argument or bad file contents."""


class FileError(Error, OSError):
    """A file that cannot be opened, written, synced or renamed into place."""


class OutOfMemoryError(Error, MemoryError):
    """The memory the operation needs cannot be had."""


class TalivoWarning(UserWarning):
    """A warning of the library (for example a header total that does not add up)."""
