"""Table benchmark: a 100,000-row frame cleaned and sent by `qd.table`, against pandas'
own `to_dict("records")` plus `json.dumps` of the same frame, both measured in this run.

    /usr/bin/python3 bench/bench_table.py [rows] [rounds]

The table run builds `qd.table(frame)` the way a page script does (while the page is being
built, so the record goes out once, in the sync that follows) and lets the runtime's sender
write that frame to a socket that keeps only its size. A second table run replaces the rows of
a live table with `updateData(frame)`, which pushes at once. The baseline converts the same
frame with `to_dict("records")`, serialises the rows with `json.dumps` and hands the text to
the same socket. Each figure is the median of `rounds` runs; the ratios are table time over
baseline time (1.0: no overhead). It never fails a build.
"""
import asyncio
import gc
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quendal as qd  # noqa: E402
import quendal.parlune as parlune  # noqa: E402
from quendal.qd_core import main  # noqa: E402


class SizingSocket:
    def __init__(self):
        self.sent = 0

    async def send_text(self, text):
        self.sent += len(text)

    async def send_bytes(self, data):
        self.sent += len(data)


def make_frame(rows):
    rng = np.random.default_rng(1)
    value = rng.normal(size=rows)
    value[rng.random(rows) < 0.1] = np.nan
    return pd.DataFrame({
        "id": np.arange(rows),
        "name": [f"item {i}" for i in range(rows)],
        "value": value,
        "flag": rng.random(rows) < 0.5,
    })


async def drain():
    await asyncio.sleep(0)
    await parlune.message_queue.join()


async def baseline(frame, socket):
    start = time.perf_counter()
    rows = frame.to_dict("records")
    await socket.send_text(json.dumps(rows))
    return time.perf_counter() - start


async def table_build(frame, socket, manager):
    manager.components.clear()
    start = time.perf_counter()
    with main.building(manager):
        qd.table(frame)
    main.send_unsent(manager.clientid)
    await drain()
    return time.perf_counter() - start


async def table_update(frame, socket, manager):
    manager.components.clear()
    t = qd.table([{"id": 0}])
    await drain()
    start = time.perf_counter()
    t.updateData(frame)
    await drain()
    return time.perf_counter() - start


def run(rows, rounds):
    frame = make_frame(rows)
    clientid = main.new_clientid()
    socket = SizingSocket()
    main.socket_pools[clientid] = socket
    main.ctx_clientid.set(clientid)
    manager = main.getcm()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    sender = loop.create_task(parlune.background_send_task())
    times = {"baseline": [], "build": [], "update": []}
    try:
        for _ in range(rounds):
            for name, step in (("baseline", baseline(frame, socket)), ("build", table_build(frame, socket, manager)),
                               ("update", table_update(frame, socket, manager))):
                gc.collect()
                times[name].append(loop.run_until_complete(step))
    finally:
        sender.cancel()
        loop.run_until_complete(asyncio.gather(sender, return_exceptions=True))
        loop.close()
        main.release_client(clientid)
    med = {name: statistics.median(ts) for name, ts in times.items()}
    print(f"{rows:,} rows, median of {rounds} runs")
    print(f"  baseline (to_dict + json.dumps + send)  {med['baseline'] * 1000:8.1f} ms")
    print(f"  qd.table(frame), page build + sync      {med['build'] * 1000:8.1f} ms"
          f"   ratio {med['build'] / med['baseline']:.2f}")
    print(f"  live table .updateData(frame)           {med['update'] * 1000:8.1f} ms"
          f"   ratio {med['update'] / med['baseline']:.2f}")


if __name__ == "__main__":
    run(int(sys.argv[1]) if len(sys.argv) > 1 else 100_000, int(sys.argv[2]) if len(sys.argv) > 2 else 7)
