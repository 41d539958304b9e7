"""How often each of the 256 byte values occurs: in memory, in a file, or in
each of many files, counted by libbytefreq, the counting of the bytefreq
tool, with the GIL released.

    >>> import bytefreq, numpy
    >>> bytefreq.count(b"abracadabra")[ord("a")]
    5
    >>> table = bytefreq.count_files(["/etc/passwd", "/etc/group"])
    >>> numpy.asarray(table).shape
    (2, 256)

As the tool does, count_file and count_files pass over the first 20 bytes
of each file, a header, and count the rest; count counts every byte it is
given. Each returns Counts: 256 counts, or a table of 256 a file, that
numpy.asarray takes as uint64 without a copy, and that index, iterate and
pickle as lists of ints do. A file that cannot be read raises the OSError
that open() would (FileNotFoundError, PermissionError, ...), naming it.

`python3 -m bytefreq --help` says how to write the table of many files as
CSV or JSON lines.
"""

import ctypes
import operator
import os
import sys
from collections.abc import Sequence

from . import _installed

__all__ = ["Counts", "count", "count_file", "count_files"]
__version__ = _installed.VERSION


def _load_library():
    name = "libbytefreq.so.1"
    if _installed.LIBRARY_DIR is not None:
        here = os.path.dirname(os.path.abspath(__file__))
        name = os.path.join(here, _installed.LIBRARY_DIR, name)
    # CDLL, not PyDLL: every call releases the GIL while it counts.
    lib = ctypes.CDLL(name, use_errno=True)
    counts = ctypes.c_void_p  # the address of Counts' memory
    lib.bytefreq_count.argtypes = [ctypes.c_void_p, ctypes.c_size_t, counts]
    lib.bytefreq_count.restype = None
    lib.bytefreq_count_file.argtypes = [ctypes.c_char_p, counts]
    lib.bytefreq_count_file.restype = ctypes.c_int
    lib.bytefreq_count_files.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, counts,
                                         ctypes.POINTER(ctypes.c_int), ctypes.c_uint]
    lib.bytefreq_count_files.restype = ctypes.c_size_t
    lib.bytefreq_format.argtypes = [counts, ctypes.c_char_p, ctypes.c_void_p]
    lib.bytefreq_format.restype = ctypes.c_size_t
    return lib


_lib = _load_library()


class _Py_buffer(ctypes.Structure):
    """CPython's Py_buffer, as its C API documents it (stable since 3.11)."""
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int),
                ("ndim", ctypes.c_int), ("format", ctypes.c_char_p),
                ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


# The buffer protocol, asked through the C API (ctypes alone copies a
# read-only buffer): PyBUF_SIMPLE, a contiguous run of bytes, which an
# exporter that cannot give one refuses.
_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_Py_buffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_Py_buffer)]
_release_buffer.restype = None
_PyBUF_SIMPLE = 0

_TYPESTR = "<u8" if sys.byteorder == "little" else ">u8"


class Counts(Sequence):
    """256 counts, one for each byte value 0 to 255, or a table of rows of
    256 counts, one row a file.

    len(), indexing and iteration give ints, or for a table rows, each
    Counts of its own that shares the table's memory; tolist() gives lists.
    numpy.asarray() gives a uint64 array of shape (256,), or (rows, 256),
    on the same memory, without a copy. Counts pickle, so that Dask and
    multiprocessing can move them between processes.
    """

    __slots__ = ("_memory", "_offset", "_rows")

    def __init__(self):
        raise TypeError("Counts are made by bytefreq.count, count_file and count_files")

    @classmethod
    def _new(cls, rows=None, memory=None, offset=0):
        self = object.__new__(cls)
        self._rows = rows
        self._offset = offset
        if memory is None:
            memory = (ctypes.c_uint64 * (256 * (1 if rows is None else rows)))()
        self._memory = memory
        return self

    def _address(self):
        return ctypes.addressof(self._memory) + 8 * self._offset

    def _size(self):
        return 256 * (1 if self._rows is None else self._rows)

    def __len__(self):
        return 256 if self._rows is None else self._rows

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        index = operator.index(index)
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError("Counts index out of range")
        if self._rows is None:
            return self._memory[self._offset + index]
        return Counts._new(None, self._memory, self._offset + 256 * index)

    def __iter__(self):
        if self._rows is None:
            return iter(self._view().tolist())
        return (Counts._new(None, self._memory, self._offset + 256 * i) for i in range(self._rows))

    def tolist(self):
        """The counts as a list of 256 ints, or a list of such lists."""
        flat = self._view().tolist()
        if self._rows is None:
            return flat
        return [flat[i:i + 256] for i in range(0, len(flat), 256)]

    @property
    def __array_interface__(self):
        shape = (256,) if self._rows is None else (self._rows, 256)
        return {"shape": shape, "typestr": _TYPESTR, "data": (self._address(), False),
                "version": 3}

    def _view(self):
        """The counts as a flat memoryview of unsigned 64-bit ints."""
        start = 8 * self._offset
        return memoryview(self._memory).cast("B")[start:start + 8 * self._size()].cast("Q")

    def __buffer__(self, flags):
        """The buffer protocol, where Python (3.12 on) lets a class give it."""
        return self._view().cast("B").cast("Q", [256] if self._rows is None else [self._rows, 256])

    def __reduce__(self):
        data = ctypes.string_at(self._address(), 8 * self._size())
        return (_unpickle, (self._rows, data))

    def __eq__(self, other):
        """Equal to a sequence of the same counts: Counts, a list, a tuple."""
        if isinstance(other, Sequence) and not isinstance(other, (str, bytes, bytearray)):
            return len(self) == len(other) and all(a == b for a, b in zip(self, other))
        return NotImplemented

    __hash__ = None

    def __repr__(self):
        if self._rows is None:
            return f"bytefreq.Counts({self.tolist()!r})"
        return f"<bytefreq.Counts: {self._rows} rows of 256>"


def _unpickle(rows, data):
    counts = Counts._new(rows)
    ctypes.memmove(counts._memory, data, len(data))
    return counts


def _name(path):
    """The bytes of a path, as open() takes it, for the C library."""
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError(f"embedded null byte in path {path!r}")
    return name


def _error(errno, path):
    """The OSError subclass open() raises for errno, naming path."""
    return OSError(errno, os.strerror(errno), path)


def count(data):
    """The counts of every byte of `data`, a bytes-like object: bytes,
    bytearray, memoryview, array.array, a numpy array (the bytes of its
    memory). No header is passed over. A buffer that is not one contiguous
    run of bytes is refused with BufferError, or TypeError where `data`
    has no buffer at all."""
    counts = Counts._new()
    view = _Py_buffer()
    try:
        _get_buffer(data, ctypes.byref(view), _PyBUF_SIMPLE)
    except ValueError as e:  # numpy's refusal of a non-contiguous array
        raise BufferError(str(e)) from e
    try:
        _lib.bytefreq_count(view.buf, view.len, counts._address())
    finally:
        _release_buffer(ctypes.byref(view))
    return counts


def count_file(path):
    """The counts of the file at `path` (str, bytes or os.PathLike) after
    its first 20 bytes, as the bytefreq tool gives them. Raises the OSError
    that open() would, with .filename the path, where it cannot be read."""
    counts = Counts._new()
    if _lib.bytefreq_count_file(_name(path), counts._address()) != 0:
        raise _error(ctypes.get_errno(), path)
    return counts


def count_files(paths, threads=None, onerror=None):
    """A table of the counts of each of the files of `paths`, as count_file
    gives them, a row a path in the order given, counted with `threads`
    threads (default: as many as the CPUs this process may use).

    Where a file cannot be read, the OSError that open() would raise for
    the first of them, in the order given, is raised. With `onerror`, a
    function, every file is tried instead, and onerror is called with the
    OSError of each that failed, in order; its row is zero. So
    `failed = []; table = count_files(paths, onerror=failed.append)` counts
    what it can and tells what it could not."""
    paths = list(paths)
    if threads is not None and operator.index(threads) < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    errors = None if onerror is None else (ctypes.c_int * len(paths))()
    table, first = _count_files(paths, threads or 0, errors)
    if first < len(paths) and onerror is None:
        raise _error(ctypes.get_errno(), paths[first])
    for i in range(first, len(paths)):
        if errors[i]:
            onerror(_error(errors[i], paths[i]))
    return table


def _count_files(paths, threads, errors):
    """The table of `paths` and the index of the first that failed, each
    failure's errno in `errors` where it is not None."""
    names = (ctypes.c_char_p * len(paths))(*map(_name, paths))
    table = Counts._new(len(paths))
    first = _lib.bytefreq_count_files(names, len(paths), table._address(), errors, threads)
    return table, first
