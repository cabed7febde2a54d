"""Channel benchmark: small commands through the runtime's message channel against
a bare sender, both writing to the same real WebSocket in this run.

    /usr/bin/python3 bench/bench_channel.py [count] [rounds]

A Starlette WebSocket served by uvicorn on 127.0.0.1 (the server's own protocol
settings) is read by a client in another process, which answers once it has
received `count` frames. The channel run queues `count` commands with
`send_message`; the sender task routes them to the socket's outbox and its
writer sends them. The baseline does the same work the simple way: the same
frames through one asyncio queue, each taken, serialised with `json.dumps` and
awaited on the same socket's `send_text`. It prints the throughput ratio
channel/baseline (1.0: no overhead; the median of `rounds` rounds, each
round running both), and the same ratio of the server process's CPU time
(the reading client may limit both sides' wall time). It never fails a build.
"""
import asyncio
import json
import os
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

import uvicorn  # noqa: E402
from starlette.applications import Starlette  # noqa: E402
from starlette.routing import WebSocketRoute  # noqa: E402

import quendal.parlune as parlune  # noqa: E402
from quendal.qd_core import main  # noqa: E402
from quendal.server.settings import Settings  # noqa: E402
from quendal.server.transport import ws_protocol  # noqa: E402

CLIENT = r'''
import asyncio, sys, websockets
async def go(url, count):
    async with websockets.connect(url, max_size=None) as ws:
        n = 0
        async for _ in ws:
            n += 1
            if n == count:
                n = 0
                await ws.send("done")
asyncio.run(go(sys.argv[1], int(sys.argv[2])))
'''


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def bare_sender(queue):
    while True:
        ws, func, data = await queue.get()
        try:
            frame = {"type": "server_command", "func": func, "data": data}
            await ws.send_text(json.dumps(frame, default=lambda o: True))
        except Exception:
            pass
        queue.task_done()


async def bench(count, rounds):
    sockets, acks = asyncio.Queue(), asyncio.Queue()

    async def endpoint(ws):
        await ws.accept()
        await sockets.put(ws)
        while True:
            message = await ws.receive()
            if message["type"] == "websocket.disconnect":
                return
            await acks.put(message.get("text"))

    port = free_port()
    app = Starlette(routes=[WebSocketRoute("/ws", endpoint)])
    config = uvicorn.Config(app, host="127.0.0.1", port=port, ws=ws_protocol(Settings()),
                            log_level="warning", lifespan="off")
    server = uvicorn.Server(config)
    serving = asyncio.ensure_future(server.serve())
    while not server.started:
        await asyncio.sleep(0.01)
    client = subprocess.Popen([sys.executable, "-c", CLIENT, f"ws://127.0.0.1:{port}/ws", str(count)])
    ws = await sockets.get()

    clientid = main.new_clientid()
    main.socket_pools[clientid] = ws
    main.ctx_clientid.set(clientid)
    sender = asyncio.ensure_future(parlune.background_send_task())
    queue = asyncio.Queue()
    bare = asyncio.ensure_future(bare_sender(queue))
    payloads = [{"title": "t", "msg": f"message {i}", "n": i} for i in range(count)]

    async def run_bare():
        start, cpu = time.perf_counter(), time.process_time()
        for p in payloads:
            queue.put_nowait((ws, "notify", p))
        await acks.get()
        return time.perf_counter() - start, time.process_time() - cpu

    async def run_channel():
        start, cpu = time.perf_counter(), time.process_time()
        for p in payloads:
            parlune.send_message("notify", p)
        await acks.get()
        return time.perf_counter() - start, time.process_time() - cpu

    times = {"bare": [], "channel": []}
    cpus = {"bare": [], "channel": []}
    try:
        await run_bare()     # warm-up
        await run_channel()
        for _ in range(rounds):
            for name, run in (("bare", run_bare), ("channel", run_channel)):
                wall, cpu = await run()
                times[name].append(wall)
                cpus[name].append(cpu)
    finally:
        client.kill()
        for task in (sender, bare):
            task.cancel()
        server.should_exit = True
        await serving
        main.socket_pools.pop(clientid, None)
    med = {k: statistics.median(v) for k, v in times.items()}
    for name in ("bare", "channel"):
        print(f"{name:8s} {count / med[name]:12,.0f} commands/s  (median {med[name]:.3f} s for {count:,})")
    ratios = [b / c for b, c in zip(times["bare"], times["channel"])]
    print(f"throughput ratio channel/bare: {statistics.median(ratios):.2f} "
          f"(median of {rounds} rounds; each: {', '.join(f'{r:.2f}' for r in ratios)})")
    # The reading client may be what limits both; the server's own CPU time per
    # command says what each side costs.
    cpu_ratios = [b / c for b, c in zip(cpus["bare"], cpus["channel"])]
    print(f"server CPU ratio bare/channel (1.0: the channel costs no more): "
          f"{statistics.median(cpu_ratios):.2f} "
          f"({', '.join(f'{r:.2f}' for r in cpu_ratios)})")


if __name__ == "__main__":
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
    r = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    asyncio.run(bench(n, r))
