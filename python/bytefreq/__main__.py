"""python3 -m bytefreq: the table of the byte counts of each file given."""

import ctypes
import os
import sys
import threading
import types

import bytefreq

DESCRIPTION = """\
Writes the table of the files given, one row a file in the order given:
the path, and how often each byte value, 0 to 255, occurs in the file after
its first 20 bytes, as `bytefreq FILE` counts them.

As CSV (the default), a header line `path,0,1,...,255`, then a line a
file; a path with a comma, a double quote or a line end is quoted as
RFC 4180 quotes it (a quote in it doubled). The path is written as its bytes,
whatever they are: read the table back with
csv.reader(open(TABLE, newline="", errors="surrogateescape")), and
os.fsencode(row[0]) gives the path's bytes. Lines end in a line feed.

With --jsonl, one JSON object a line, {"path": ..., "counts": [256
counts]}; a path that is not UTF-8 has its other bytes as \\udcXX escapes,
which os.fsencode(json.loads(line)["path"]) turns back into them."""

EPILOG = """\
A file that cannot be read is named on standard error with the reason, has
no row, and the other files' rows are still written. Exit status: 0 when
every file was counted, 1 when one or more could not be, 2 for a usage
error.

Files are counted with as many threads as this process may use CPUs, in
batches, each batch written as the next is counted."""

# Files counted at a time, the next batch while this one is written: few
# enough that the two overlap well (doc/performance.md, The library).
BATCH = 256


def parse_arguments(argv):
    """--jsonl, --files0-from and PATHs, as argparse reads them. The common
    forms are read here, as importing argparse costs a tenth of the whole
    run on a few thousand files; the rest (--help, --version, a mistake)
    go to argparse, which says what they are, or what is wrong."""
    jsonl, files0_from, paths, options = False, None, [], True
    for word in argv:
        if options and word == "--":
            options = False
        elif options and word == "--jsonl":
            jsonl = True
        elif options and word.startswith("--files0-from=") and files0_from is None:
            files0_from = word[len("--files0-from="):]
        elif options and word.startswith("-") and word != "-":
            return argparse_arguments(argv)
        else:
            paths.append(word)
    if (files0_from is None) == (not paths):
        return argparse_arguments(argv)
    return types.SimpleNamespace(jsonl=jsonl, files0_from=files0_from, paths=paths)


def argparse_arguments(argv):
    import argparse
    parser = argparse.ArgumentParser(
        prog="python3 -m bytefreq", description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", nargs="*", metavar="PATH", help="a file to count")
    parser.add_argument("--jsonl", action="store_true",
                        help="write JSON lines, not CSV")
    parser.add_argument("--files0-from", metavar="F",
                        help="count the files named in F, each name ended by a NUL, as "
                        "find -print0 writes them (GNU du and wc take the same); F is - "
                        "for standard input")
    parser.add_argument("--version", action="version", version=f"bytefreq {bytefreq.__version__}")
    args = parser.parse_args(argv)
    if args.files0_from is not None and args.paths:
        parser.error("PATHs cannot be given with --files0-from")
    if args.files0_from is None and not args.paths:
        parser.error("give the PATHs of the files to count, or --files0-from")
    return args


def names_from(source, label, failed):
    """The NUL-ended names of `source`, a binary stream, as they come; a
    failure to read it is told, and added to `failed`."""
    rest = b""
    try:
        while piece := source.read(1 << 20):
            *names, rest = (rest + piece).split(b"\0")
            yield from names
    except OSError as e:
        complain(f"cannot read names from {label}", e.strerror)
        failed.append(e)
    if rest:
        yield rest


def batches(names):
    batch = []
    for name in names:
        batch.append(name)
        if len(batch) == BATCH:
            yield batch
            batch = []
    if batch:
        yield batch


def complain(*parts):
    """A message on standard error, each path in it as its bytes."""
    sys.stderr.buffer.write(b": ".join([b"bytefreq"] + [os.fsencode(p) for p in parts]) + b"\n")
    sys.stderr.buffer.flush()


def csv_start(path):
    """A CSV row up to its counts: the path, quoted where it must be."""
    if any(c in path for c in b',"\r\n'):
        path = b'"' + path.replace(b'"', b'""') + b'"'
    return path + b","


CSV_HEADER = b"path," + b",".join(b"%d" % v for v in range(256)) + b"\n"


def json_start(path):
    """A JSON line up to its counts."""
    import json  # only here, as it costs start-up
    return b'{"path": ' + json.dumps(os.fsdecode(path)).encode() + b', "counts": ['


def counted(batches_of_names):
    """Each batch with its table and the errno of each file (0 where it was
    counted), the next batch counted, in a thread, while this one is
    written: the counting releases the GIL."""
    def count(batch, result):
        errors = (ctypes.c_int * len(batch))()
        table, _ = bytefreq._count_files(batch, 0, errors)
        result.append((batch, table, errors))

    ahead = None
    for batch in batches_of_names:
        result = []
        thread = threading.Thread(target=count, args=(batch, result))
        thread.start()
        if ahead is not None:
            ahead[0].join()
            yield ahead[1][0]
        ahead = (thread, result)
    if ahead is not None:
        ahead[0].join()
        yield ahead[1][0]


def write_table(names, jsonl, out):
    """Writes the table, and tells whether every file was counted."""
    everything = True
    if not jsonl:
        out.write(CSV_HEADER)
    start, separator, end = (json_start, b", ", b"]}\n") if jsonl else (csv_start, b",", b"\n")
    # The library writes the counts as text: made into Python's ints first,
    # they took longer to write than to count (doc/performance.md).
    text = ctypes.create_string_buffer(256 * (20 + len(separator)))
    write_counts = bytefreq._lib.bytefreq_format
    for batch, table, errors in counted(batches(names)):
        rows = []
        first = table._address()
        for i, name in enumerate(batch):
            if errors[i] == 0:
                n = write_counts(first + 8 * 256 * i, separator, text)
                rows.append(start(name) + ctypes.string_at(text, n) + end)
                continue
            out.write(b"".join(rows))
            rows = []
            complain(name, os.strerror(errors[i]))
            everything = False
        out.write(b"".join(rows))
    return everything


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    unread = []
    if args.files0_from is None:
        names = (os.fsencode(p) for p in args.paths)
    elif args.files0_from == "-":
        names = names_from(sys.stdin.buffer, "standard input", unread)
    else:
        try:
            source = open(args.files0_from, "rb")
        except OSError as e:
            complain(f"cannot read names from {args.files0_from}", e.strerror)
            return 2
        names = names_from(source, args.files0_from, unread)
    everything = True

    def checked(names):
        nonlocal everything
        for name in names:
            if name:
                yield name
                continue
            complain("invalid zero-length file name")
            everything = False

    try:
        everything = write_table(checked(names), args.jsonl, sys.stdout.buffer) and everything
        sys.stdout.buffer.flush()
    except BrokenPipeError:
        # The reader has gone: no traceback, and no more writes to it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except OSError as e:
        complain("cannot write the table", e.strerror)
        return 1
    return 0 if everything and not unread else 1


if __name__ == "__main__":
    sys.exit(main())
