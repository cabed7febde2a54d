"""Cost of the SQLite helper's `execute` and of `myparse.x`, each against the bare interpreter.

1. 100,000 inserts through `dataKitSql.execute`, against one `executemany` of the same rows on
   the binding's own cursor over the same file: once as a single `execute` with the row list
   (the helper's batch form), once as 100,000 `execute` calls of one row each. Each round
   inserts into an empty table and rolls back afterwards.
2. `myparse(text).x(start, end)` on a 50 MB string whose markers lie near its end, against
   `str.find` twice plus one slice.

Prints the median time of several interleaved rounds of each and their ratio (lower is better).

    /usr/bin/python3 bench/bench_sqlite.py
"""
import os
import sqlite3
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from quendal.qd_api.backup import myparse  # noqa: E402
from quendal.qd_api.sqlite import dataKitSql  # noqa: E402

N = 100_000
ROUNDS = 11
INSERT = "insert into t(a, b, c) values (?, ?, ?)"
ROWS = [(i, f"row {i}", i * 0.5) for i in range(N)]


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def report(name, times, base_name, base_times):
    mine, base = statistics.median(times), statistics.median(base_times)
    print(f"{name}: {mine * 1e3:.1f} ms; {base_name}: {base * 1e3:.1f} ms; "
          f"ratio {mine / base:.2f} (median of {len(times)}, lower is better)")


def bench_execute(path):
    db = dataKitSql(path)
    db.execute("create table t(a integer, b text, c real)")
    db.commit()
    bare = sqlite3.connect(path)
    cur = bare.cursor()

    def helper_batch():
        assert db.execute(INSERT, ROWS) is True

    def helper_single():
        execute = db.execute
        for row in ROWS:
            execute(INSERT, row)

    def binding():
        cur.executemany(INSERT, ROWS)

    times = {"batch": [], "single": [], "executemany": []}
    for _ in range(ROUNDS):
        times["batch"].append(timed(helper_batch))
        db.conn.rollback()
        times["single"].append(timed(helper_single))
        db.conn.rollback()
        times["executemany"].append(timed(binding))
        bare.rollback()
    bare.close()
    db.close()
    report(f"execute(list of {N} rows)", times["batch"], "executemany", times["executemany"])
    report(f"{N} x execute(one row)", times["single"], "executemany", times["executemany"])


def bench_myparse():
    text = "x" * (50 * 1024 * 1024) + "<start>the part<end>" + "y" * 1000
    start, end = "<start>", "<end>"

    def helper():
        assert myparse(text).x(start, end).text() == "the part"

    def baseline():
        s = text.find(start)
        e = text.find(end, s)
        assert text[s + len(start):e] == "the part"

    times = {"myparse": [], "find": []}
    for _ in range(ROUNDS):
        times["myparse"].append(timed(helper))
        times["find"].append(timed(baseline))
    report("myparse.x on 50 MB", times["myparse"], "str.find + slice", times["find"])


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.db")
        sqlite3.connect(path).close()
        bench_execute(path)
    bench_myparse()


if __name__ == "__main__":
    main()
