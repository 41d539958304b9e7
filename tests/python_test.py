#!/usr/bin/env python3
"""Tests the Python module bytefreq as installed, and `python3 -m bytefreq`,
against the bytefreq tool: the types it takes and gives, its errors, the
GIL released while it counts, the table's quoting and exit status, and the
recipes of doc/many-files.md that use them, as printed.

    python_test.py MODULE-FOLDER DIRECTORY-OF-BYTEFREQ SOURCE-FOLDER [unittest arguments]
"""

import array
import csv
import io
import json
import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

MODULES, TOOL_DIR, SOURCE = map(os.path.abspath, sys.argv[1:4])
sys.path.insert(0, MODULES)
import bytefreq  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None


def tool_counts(path):
    """The counts `bytefreq FILE` reports."""
    out = subprocess.run([os.path.join(TOOL_DIR, "bytefreq"), path], check=True,
                         capture_output=True).stdout
    return [int(line.split()[1]) for line in out.splitlines()]


def plain_counts(data):
    counts = [0] * 256
    for b in data:
        counts[b] += 1
    return counts


# Files of awkward names and sizes, by name as bytes: a table of each.
FILES = {
    b"plain": b"x" * 20 + bytes(range(256)) * 3,
    b"comma, in it": b"h" * 20 + b"a,b,c\r\n",
    b'a "quoted" name': b"",
    b"a line\nend": bytes(range(25)),
    b"not utf-8 \xff\xfe": os.urandom(70000),
    b" leading space": b"\xff" * 21,
    b"-dash": os.urandom(300000),
}


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bytefreq-python-")
        self.paths = []
        for name, data in FILES.items():
            path = os.path.join(os.fsencode(self.dir), name)
            with open(path, "wb") as f:
                f.write(data)
            self.paths.append(path)

    def tearDown(self):
        shutil.rmtree(self.dir)


class Counting(Files):
    def test_count_takes_every_contiguous_buffer(self):
        data = os.urandom(100000) + b"\0" * 1000
        cases = [("bytes", data), ("bytearray", bytearray(data)),
                 ("memoryview", memoryview(data)), ("a slice of one", memoryview(data)[7:70007]),
                 ("array of shorts", array.array("H", data)), ("empty", b"")]
        if numpy is not None:
            matrix = numpy.frombuffer(data, dtype=numpy.uint32).reshape(-1, 25)
            cases += [("numpy bytes", numpy.frombuffer(data, dtype=numpy.uint8)),
                      ("numpy 2-D, read-only", matrix)]
        for name, buffer in cases:
            with self.subTest(name):
                want = plain_counts(memoryview(buffer).cast("B"))
                self.assertEqual(bytefreq.count(buffer), want)

    def test_count_refuses_what_it_cannot_count_right(self):
        data = bytearray(os.urandom(1000))
        cases = [("every other byte", memoryview(data)[::2], BufferError),
                 ("a str", "text", TypeError), ("an int", 7, TypeError)]
        if numpy is not None:
            matrix = numpy.arange(100, dtype=numpy.uint8).reshape(10, 10)
            cases += [("a numpy column", matrix[:, 1], BufferError),
                      ("Fortran order", numpy.asfortranarray(matrix), BufferError)]
        for name, value, error in cases:
            with self.subTest(name), self.assertRaises(error):
                bytefreq.count(value)

    def test_counts_of_files_are_the_tools(self):
        want = [tool_counts(p) for p in self.paths]
        for kind, paths in [("bytes", self.paths), ("str", map(os.fsdecode, self.paths)),
                            ("Path", map(Path, map(os.fsdecode, self.paths)))]:
            with self.subTest(kind):
                paths = list(paths)
                self.assertEqual([bytefreq.count_file(p) for p in paths], want)
                for threads in (None, 1, 3):
                    self.assertEqual(list(bytefreq.count_files(paths, threads=threads)), want)

    def test_counts_behave_as_lists_and_arrays(self):
        counts = bytefreq.count(b"abracadabra")
        table = bytefreq.count_files(self.paths)
        self.assertEqual((len(counts), counts[97], counts[-1]), (256, 5, 0))
        self.assertEqual(sum(counts), 11)
        self.assertEqual(counts.tolist(), list(counts))
        self.assertEqual(counts[97:99], [5, 2])
        self.assertEqual((counts.index(5), counts.count(0), 5 in counts), (97, 251, True))
        self.assertRaises(IndexError, counts.__getitem__, 256)
        self.assertEqual(len(table), len(self.paths))
        self.assertEqual([len(row) for row in table], [256] * len(self.paths))
        self.assertEqual(table[-1], bytefreq.count_file(self.paths[-1]))
        self.assertEqual(table.tolist(), [list(row) for row in table])
        for value in (counts, table, table[2], bytefreq.count_files([])):
            self.assertEqual(pickle.loads(pickle.dumps(value)), value)
        if sys.version_info >= (3, 12):
            self.assertEqual(memoryview(table).shape, (len(self.paths), 256))

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy_takes_counts_without_a_copy(self):
        table = bytefreq.count_files(self.paths)
        array_ = numpy.asarray(table)
        self.assertEqual((array_.dtype, array_.shape), (numpy.uint64, (len(self.paths), 256)))
        self.assertEqual(array_.tolist(), table.tolist())
        row = numpy.asarray(table[1])
        self.assertEqual((row.shape, row.tolist()), ((256,), table[1].tolist()))
        array_[1, 0] = 99  # the same memory
        self.assertEqual((table[1][0], row[0]), (99, 99))


class Errors(Files):
    def test_each_raises_the_oserror_open_would(self):
        missing = os.path.join(self.dir, "missing")
        unreadable = os.path.join(self.dir, "unreadable")
        Path(unreadable).write_bytes(b"x" * 100)
        os.chmod(unreadable, 0)
        cases = [(missing, FileNotFoundError), (self.dir, IsADirectoryError),
                 (Path(missing), FileNotFoundError), (os.fsencode(missing), FileNotFoundError)]
        if not os.access(unreadable, os.R_OK):  # root reads it
            cases.append((unreadable, PermissionError))
        for path, error in cases:
            with self.subTest(path=path):
                with self.assertRaises(error) as raised:
                    bytefreq.count_file(path)
                self.assertEqual(raised.exception.filename, path)
                with self.assertRaises(error) as raised:
                    bytefreq.count_files(self.paths + [path, missing + "2"])
                self.assertEqual(raised.exception.filename, path)
        self.assertRaises(ValueError, bytefreq.count_file, "a\0b")
        self.assertRaises(ValueError, bytefreq.count_files, self.paths, threads=0)

    def test_onerror_hears_of_every_failure_and_the_rest_are_counted(self):
        paths = [self.paths[0], "missing-1", self.dir, self.paths[1], b"missing-2"]
        failed = []
        table = bytefreq.count_files(paths, onerror=failed.append)
        self.assertEqual([(type(e), e.filename) for e in failed],
                         [(FileNotFoundError, "missing-1"), (IsADirectoryError, self.dir),
                          (FileNotFoundError, b"missing-2")])
        self.assertEqual(table.tolist(), [tool_counts(self.paths[0]), [0] * 256, [0] * 256,
                                          tool_counts(self.paths[1]), [0] * 256])

    def test_the_gil_is_released_while_counting(self):
        # count_file blocks, opening a FIFO, until this thread has written
        # to it: were the GIL held, this thread could never write.
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        result = []
        reader = threading.Thread(target=lambda: result.append(bytefreq.count_file(fifo)))
        reader.start()
        with open(fifo, "wb") as f:
            f.write(b"h" * 20 + b"abc")
        reader.join(timeout=60)
        self.assertFalse(reader.is_alive(), "count_file held the GIL")
        self.assertEqual(result[0], plain_counts(b"abc"))


def run_module(args, stdin=b"", as_a_user=False):
    """Runs python3 -m bytefreq: its status, standard output and error."""
    command = [sys.executable, "-m", "bytefreq"] + args
    if as_a_user and shutil.which("setpriv"):
        # Root without the capabilities that read any file.
        command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"] + command
    environment = dict(os.environ, PYTHONPATH=MODULES)
    done = subprocess.run(command, input=stdin, capture_output=True, env=environment, timeout=120)
    return done.returncode, done.stdout, done.stderr


class Table(Files):
    def want_csv(self, paths):
        lines = [b"path," + b",".join(b"%d" % v for v in range(256))]
        for p in paths:
            quoted = b'"' + p.replace(b'"', b'""') + b'"' if any(c in p for c in b',"\r\n') else p
            lines.append(quoted + b"".join(b",%d" % c for c in tool_counts(p)))
        return b"\n".join(lines) + b"\n"

    def test_csv_of_names_as_arguments_or_nul_separated(self):
        want = self.want_csv(self.paths)
        self.assertEqual(run_module(list(map(os.fsdecode, self.paths))), (0, want, b""))
        names = b"".join(p + b"\0" for p in self.paths)
        self.assertEqual(run_module(["--files0-from=-"], names), (0, want, b""))
        listing = os.path.join(self.dir, "names")
        Path(listing).write_bytes(names)
        self.assertEqual(run_module(["--files0-from", listing]), (0, want, b""))
        # As a user reads it back.
        rows = list(csv.reader(io.TextIOWrapper(io.BytesIO(want), newline="",
                                                errors="surrogateescape")))
        self.assertEqual([os.fsencode(r[0]) for r in rows[1:]], self.paths)

    def test_jsonl_gives_back_every_name(self):
        status, out, err = run_module(["--jsonl"] + list(map(os.fsdecode, self.paths)))
        self.assertEqual((status, err), (0, b""))
        rows = [json.loads(line) for line in out.splitlines()]
        self.assertEqual([(os.fsencode(r["path"]), r["counts"]) for r in rows],
                         [(p, tool_counts(p)) for p in self.paths])

    def test_a_file_that_fails_is_named_and_the_rest_written(self):
        missing = os.path.join(os.fsencode(self.dir), b"missing \xff")
        paths = [self.paths[0], missing, self.dir.encode(), self.paths[1]]
        status, out, err = run_module([os.fsdecode(p) for p in paths])
        self.assertEqual((status, out), (1, self.want_csv([self.paths[0], self.paths[1]])))
        self.assertEqual(err, b"bytefreq: " + missing + b": No such file or directory\n"
                         + f"bytefreq: {self.dir}: Is a directory\n".encode())
        self.assertEqual(run_module(["--files0-from=-"], self.paths[0] + b"\0\0"),
                         (1, self.want_csv(self.paths[:1]),
                          b"bytefreq: invalid zero-length file name\n"))

    def test_a_file_that_may_not_be_read(self):
        os.chmod(self.paths[0], 0)
        status, out, err = run_module([os.fsdecode(self.paths[0])], as_a_user=True)
        if status == 0:
            self.skipTest("this user reads any file")
        self.assertEqual((status, out), (1, self.want_csv([])))
        self.assertEqual(err, f"bytefreq: {self.dir}/plain: Permission denied\n".encode())

    def test_usage(self):
        status, out, err = run_module(["--help"])
        self.assertEqual((status, err), (0, b""))
        for words in (b"--files0-from", b"--jsonl", b"RFC 4180", b"Exit status",
                      b"surrogateescape"):
            self.assertIn(words, out)
        for args in ([], ["--files0-from=-", "x"], ["--bogus", "x"]):
            with self.subTest(args=args):
                status, out, err = run_module(args)
                self.assertEqual((status, out), (2, b""))
                self.assertIn(b"usage: python3 -m bytefreq", err)


def recipe(name):
    """The code block after the line `<!-- recipe: NAME -->` of doc/many-files.md."""
    text = Path(SOURCE, "doc", "many-files.md").read_text()
    after = text.split(f"<!-- recipe: {name} -->\n", 1)[1]
    return after.split("\n", 1)[1].split("\n```\n", 1)[0]


class Recipes(Files):
    """Each run as printed, in a folder whose data/ holds the files."""

    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="bytefreq-recipe-")
        os.rename(self.dir, os.path.join(self.work, "data"))
        self.dir = os.path.join(self.work, "data")
        self.paths = [os.path.join(b"data", os.path.basename(p)) for p in self.paths]

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_recipe(self, name, as_a_user=False):
        command = ["bash", "-c", recipe(name)]
        if as_a_user:
            command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"] + command
        path = os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"]
        done = subprocess.run(command, cwd=self.work, capture_output=True, timeout=120,
                              env=dict(os.environ, PYTHONPATH=MODULES, PATH=path))
        table = Path(self.work, "counts.csv").read_bytes()
        return done.returncode, sorted(table.splitlines(keepends=True)), done.stderr

    def test_the_python_table(self):
        want = sorted(Table.want_csv(self, [os.path.join(self.work.encode(), p)
                                            for p in self.paths]).splitlines(keepends=True))
        want = [line.replace(self.work.encode() + b"/", b"") for line in want]
        self.assertEqual(self.run_recipe("python-table"), (0, want, b""))
        os.chmod(os.path.join(self.dir, "plain"), 0)
        status, table, err = self.run_recipe("python-table", as_a_user=True)
        if status == 0:
            self.skipTest("this user reads any file")
        self.assertEqual((status, table, err),
                         (1, [line for line in want if not line.startswith(b"data/plain,")],
                          b"bytefreq: data/plain: Permission denied\n"))

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_the_rows_in_python(self):
        here = os.getcwd()
        os.chdir(self.work)
        try:
            names = {}
            exec(recipe("python-rows"), names)
        finally:
            os.chdir(here)
        self.assertEqual(names["failed"], [])
        self.assertEqual(names["table"].tolist(),
                         [tool_counts(os.path.join(self.work, p)) for p in names["paths"]])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
