"""Channel benchmark: small commands through the runtime's message channel against
a bare loop, both measured in this run.

    /usr/bin/python3 bench/bench_channel.py [count] [rounds]

The channel run queues `count` commands with `send_message` and lets the sender
task write them to a socket that only counts. The baseline serialises the same
frames with `json.dumps` and hands them straight to the same socket. It prints
the ratio of the channel's throughput to the baseline's (1.0: no overhead) and
its inverse, the channel's time per command over the bare minimum. It never
fails a build.
"""
import asyncio
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import quendal.parlune as parlune  # noqa: E402
from quendal.qd_core import main  # noqa: E402


class CountingSocket:
    def __init__(self):
        self.count = 0

    async def send_text(self, text):
        self.count += 1

    async def send_bytes(self, data):
        self.count += 1


async def through_channel(payloads, socket):
    sender = asyncio.ensure_future(parlune.background_send_task())
    await asyncio.sleep(0)
    start = time.perf_counter()
    for payload in payloads:
        parlune.send_message("notify", payload)
    await parlune.message_queue.join()
    elapsed = time.perf_counter() - start
    sender.cancel()
    try:
        await sender
    except asyncio.CancelledError:
        pass
    return elapsed


async def bare_loop(payloads, socket):
    start = time.perf_counter()
    for payload in payloads:
        frame = {"type": "server_command", "func": "notify", "data": payload}
        await socket.send_text(json.dumps(frame, default=lambda o: True))
    return time.perf_counter() - start


def main_(count, rounds):
    payloads = [{"title": "t", "msg": f"message {i}", "n": i} for i in range(count)]
    clientid = main.new_clientid()
    socket = CountingSocket()
    main.socket_pools[clientid] = socket
    main.ctx_clientid.set(clientid)
    loop = asyncio.new_event_loop()
    best = {"channel": float("inf"), "bare": float("inf")}
    try:
        for _ in range(rounds):
            for name, run in (("bare", bare_loop), ("channel", through_channel)):
                socket.count = 0
                elapsed = loop.run_until_complete(run(payloads, socket))
                assert socket.count == count, (name, socket.count)
                best[name] = min(best[name], elapsed)
    finally:
        loop.close()
        main.socket_pools.pop(clientid, None)
    for name in ("bare", "channel"):
        print(f"{name:8s} {count / best[name]:12,.0f} commands/s  ({best[name]:.3f} s for {count:,})")
    print(f"throughput ratio channel/bare: {best['bare'] / best['channel']:.2f}")
    print(f"time ratio channel/bare: {best['channel'] / best['bare']:.2f}")


if __name__ == "__main__":
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    r = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    main_(n, r)
