#!/usr/bin/env python3
"""Runs the Dask recipe of doc/many-files.md as printed, on a scheduler and
two workers that it starts on 127.0.0.1 (each of its servers, the HTTP
ones that --no-dashboard still starts too): every row against the bytefreq
tool, the total against their sum, and a file that cannot be read, which
must fail loudly and name it. What it starts it stops by its PID, also on
a failure; the whole is bounded in time.

    dask_recipe.py SOURCE-FOLDER DIRECTORY-OF-BYTEFREQ MODULE-FOLDER

Skips, with status 77, where Dask (python3-distributed) or numpy is not
installed, but for CI, which installs them: there it fails.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE, TOOL_DIR, MODULES = map(os.path.abspath, sys.argv[1:4])
LIMIT = 300  # seconds for the whole test


def skip_or_fail(why):
    if os.environ.get("CI") == "true":
        sys.exit(f"FAILED: {why}, and CI must run this test")
    print(f"skipped: {why}")
    sys.exit(77)


try:
    import numpy
    from dask.distributed import Client
except ImportError as e:
    skip_or_fail(f"{e.name} is not installed (python3-distributed, python3-numpy)")
sys.path.insert(0, MODULES)


def recipe():
    text = Path(SOURCE, "doc", "many-files.md").read_text()
    after = text.split("<!-- recipe: dask -->\n", 1)[1]
    return after.split("\n", 1)[1].split("\n```\n", 1)[0]


def tool_counts(path):
    out = subprocess.run([os.path.join(TOOL_DIR, "bytefreq"), path], check=True,
                         capture_output=True).stdout
    return [int(line.split()[1]) for line in out.splitlines()]


def make_files(folder):
    """Files of many sizes: of /usr/include, a large one, empty ones, and
    awkward names; their paths, as str."""
    paths = []
    for top, _, names in os.walk("/usr/include"):
        for name in sorted(names)[:20]:
            if len(paths) < 300:
                paths.append(os.path.join(top, name))
    extra = {"large": os.urandom(9 << 20), "empty": b"", "twenty": b"x" * 20,
             "comma, and \"quotes\"": os.urandom(1000), "line\nend": b"h" * 21}
    for name, data in extra.items():
        path = os.path.join(folder, name)
        Path(path).write_bytes(data)
        paths.append(path)
    return paths


def out_of_time(signum, frame):
    raise TimeoutError(f"the test took more than {LIMIT} seconds")


def main():
    # A scheduler or worker that hangs ends the test, and the finally below
    # still stops them.
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(LIMIT)
    work = tempfile.mkdtemp(prefix="bytefreq-dask-")
    started = []
    failures = []
    try:
        environment = dict(os.environ, PYTHONPATH=MODULES)
        scheduler_file = os.path.join(work, "scheduler.json")
        started.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", "0", "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
             "--scheduler-file", scheduler_file],
            env=environment, cwd=work, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "scheduler.log"), "wb")))
        for _ in range(600):
            if os.path.exists(scheduler_file):
                break
            time.sleep(0.1)
        for n in (1, 2):
            started.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file",
                 scheduler_file, "--host", "127.0.0.1", "--no-dashboard",
                 "--dashboard-address", "127.0.0.1:0", "--no-nanny",
                 "--nthreads", "1", "--local-directory", work],
                env=environment, cwd=work, stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(work, f"worker{n}.log"), "wb")))
        client = Client(scheduler_file=scheduler_file, timeout=60)
        client.wait_for_workers(2, timeout=120)
        names = {}
        exec(recipe(), names)
        bytefreq_dask = names["bytefreq_dask"]

        paths = make_files(work)
        want = [tool_counts(p) for p in paths]
        table, total = bytefreq_dask(client, paths, batch=37)
        if table.dtype != numpy.uint64 or table.tolist() != want:
            failures.append("the table is not each file's counts, in order")
        if total.tolist() != [sum(column) for column in zip(*want)]:
            failures.append("the total is not the sum of the files' counts")
        empty, nothing = bytefreq_dask(client, [])
        if empty.shape != (0, 256) or nothing.tolist() != [0] * 256:
            failures.append("no files do not give an empty table and zeros")
        workers = client.run(os.getpid)
        if len(workers) != 2:
            failures.append(f"the recipe ran on {len(workers)} workers, not 2")

        missing = os.path.join(work, "missing")
        try:
            bytefreq_dask(client, paths[:50] + [missing] + paths[50:], batch=37)
            failures.append("a missing file did not fail")
        except FileNotFoundError as e:
            if e.filename != missing:
                failures.append(f"the failure names {e.filename!r}, not {missing!r}")
        client.close()
    finally:
        for process in reversed(started):
            process.terminate()
        for process in reversed(started):
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if failures:
            for name in ("scheduler.log", "worker1.log", "worker2.log"):
                log = os.path.join(work, name)
                if os.path.exists(log):
                    print(f"--- {name}:\n" + Path(log).read_text()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(f"FAILED: {failure}")
    if not failures:
        print(f"the Dask recipe counted {len(paths)} files exactly on 2 workers, "
              "and named the file it could not read")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
