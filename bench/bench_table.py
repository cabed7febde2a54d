"""Table benchmark: a 100,000-row frame cleaned and sent by `qd.table`, against pandas'
own `to_dict("records")` plus `json.dumps` of the same frame, both measured in this run.

    /usr/bin/python3 bench/bench_table.py [rows] [rounds]

The table run builds `qd.table(frame)` the way a page script does (while the page is being
built, so the record goes out once, in the sync that follows) and lets the runtime's sender
write that frame to a real WebSocket over loopback, whose sending side compresses as the
server's does; a frame's time ends when the reading side has received it whole. A second table
run replaces the rows of a live table with `updateData(frame)`, which pushes at once. The
baseline converts the same frame with `to_dict("records")`, serialises the rows with
`json.dumps` and sends the text through the same socket. Each figure is the median of `rounds`
runs; the ratios are table time over baseline time (1.0: no overhead). Each side's frame must
reach the socket whole: a run whose frame was dropped or whose socket was closed (an outbox
over its bound disconnects the tab) stops the benchmark with what happened, since its time
would be the time of throwing the frame away. The bytes of each side's frame are printed as
text and as the server's WebSocket compression sends them. It never fails a build.
"""
import asyncio
import gc
import json
import os
import statistics
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quendal as qd  # noqa: E402
import quendal.parlune as parlune  # noqa: E402
from quendal.qd_core import main  # noqa: E402


class RealSocket:
    """A real WebSocket over loopback, the sending side set up as the server's own (its
    permessage-deflate windows and the small-message rule): ``send_text`` sends, and a
    frame counts as delivered once the reading side has received it whole."""

    def __init__(self):
        self.frames = 0       # frames sent
        self.last = ""
        self.closed = None
        self.received = []    # the text of each frame the reading side got
        self._got = asyncio.Event()

    async def open(self):
        import websockets
        from quendal.server.settings import Settings
        from quendal.server.transport import _deflate_classes
        settings = Settings()
        _, factory = _deflate_classes(settings.ws_compress_min_bytes)
        bits = settings.ws_deflate_window_bits
        extensions = [factory(server_max_window_bits=bits, client_max_window_bits=bits,
                              compress_settings={"memLevel": settings.ws_deflate_mem_level})] if bits else []
        self.wire = 0
        opened = asyncio.get_running_loop().create_future()

        async def serve(ws):
            opened.set_result(ws)
            await ws.wait_closed()

        self.server = await websockets.serve(serve, "127.0.0.1", 0, extensions=extensions, max_size=None,
                                             ping_interval=None)
        port = self.server.sockets[0].getsockname()[1]
        self.client = await websockets.connect(f"ws://127.0.0.1:{port}", max_size=None, ping_interval=None)
        self.ws = await opened
        self.reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for message in self.client:
            self.received.append(message)
            self._got.set()

    async def wait_delivered(self):
        """Until the reading side has every frame sent so far."""
        while len(self.received) < self.frames:
            self._got.clear()
            await self._got.wait()

    async def send_text(self, text):
        self.frames += 1
        self.last = text
        await self.ws.send(text)

    async def send_bytes(self, data):
        self.frames += 1
        await self.ws.send(data)

    async def close(self, code=1000, reason=None):
        self.closed = (code, reason)
        await self.ws.close(code, reason or "")

    def abort(self):
        self.closed = ("aborted", None)
        self.ws.transport.abort()

    async def shut(self):
        await self.client.close()
        self.reader.cancel()
        self.server.close()
        await self.server.wait_closed()


def delivered(socket, before, rows):
    """The frame a step sent: it reached the reading side, whole, and the socket is open."""
    if socket.closed is not None:
        raise SystemExit(f"the tab was disconnected {socket.closed}: its frame never arrived")
    if socket.frames == before:
        raise SystemExit("no frame reached the socket")
    text = socket.received[-1]
    if text != socket.last or text.count('"id"') < rows:
        raise SystemExit(f"the frame received is not the {rows:,}-row frame sent")
    return text


def on_the_wire(text):
    """Payload bytes as the server's permessage-deflate sends the frame."""
    from quendal.server.settings import Settings
    settings = Settings()
    z = zlib.compressobj(wbits=-settings.ws_deflate_window_bits, memLevel=settings.ws_deflate_mem_level)
    return len(z.compress(text.encode()) + z.flush(zlib.Z_SYNC_FLUSH)) - 4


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
    before = socket.frames
    start = time.perf_counter()
    rows = frame.to_dict("records")
    await socket.send_text(json.dumps(rows))
    await socket.wait_delivered()
    elapsed = time.perf_counter() - start
    return elapsed, delivered(socket, before, len(frame))


async def table_build(frame, socket, manager):
    manager.components.clear()
    before = socket.frames
    start = time.perf_counter()
    with main.building(manager):
        qd.table(frame)
    main.send_unsent(manager.clientid)
    await drain()
    await socket.wait_delivered()
    elapsed = time.perf_counter() - start
    return elapsed, delivered(socket, before, len(frame))


async def table_update(frame, socket, manager):
    manager.components.clear()
    t = qd.table([{"id": 0}])
    await drain()
    await socket.wait_delivered()
    before = socket.frames
    start = time.perf_counter()
    t.updateData(frame)
    await drain()
    await socket.wait_delivered()
    elapsed = time.perf_counter() - start
    return elapsed, delivered(socket, before, len(frame))


def run(rows, rounds):
    frame = make_frame(rows)
    clientid = main.new_clientid()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    socket = RealSocket()
    loop.run_until_complete(socket.open())
    main.socket_pools[clientid] = socket
    main.ctx_clientid.set(clientid)
    manager = main.getcm()
    sender = loop.create_task(parlune.background_send_task())
    times = {"baseline": [], "build": [], "update": []}
    sizes = {}
    try:
        # the bounds a served tab has (apply_limits does this at the server's start)
        from quendal.server.settings import Settings
        if isinstance(getattr(parlune, "outbox_limits", None), dict):
            parlune.outbox_limits.update(Settings().outbox_limits())
        for _ in range(rounds):
            for name, step in (("baseline", baseline(frame, socket)), ("build", table_build(frame, socket, manager)),
                               ("update", table_update(frame, socket, manager))):
                gc.collect()
                elapsed, text = loop.run_until_complete(step)
                times[name].append(elapsed)
                if name not in sizes:
                    sizes[name] = (len(text.encode()), on_the_wire(text))
                socket.last = ""
                socket.received.clear()
                socket.frames = 0
    finally:
        sender.cancel()
        loop.run_until_complete(asyncio.gather(sender, return_exceptions=True))
        loop.run_until_complete(socket.shut())
        loop.close()
        main.release_client(clientid)
    med = {name: statistics.median(ts) for name, ts in times.items()}
    print(f"{rows:,} rows, median of {rounds} runs")
    def size(name):
        text, wire = sizes[name]
        return f"{text / 1e6:6.1f} MB as text, {wire / 1e6:5.1f} MB on the wire"
    print(f"  baseline (to_dict + json.dumps + send)  {med['baseline'] * 1000:8.1f} ms"
          f"               {size('baseline')}")
    print(f"  qd.table(frame), page build + sync      {med['build'] * 1000:8.1f} ms"
          f"   ratio {med['build'] / med['baseline']:.2f}   {size('build')}")
    print(f"  live table .updateData(frame)           {med['update'] * 1000:8.1f} ms"
          f"   ratio {med['update'] / med['baseline']:.2f}   {size('update')}")


if __name__ == "__main__":
    run(int(sys.argv[1]) if len(sys.argv) > 1 else 100_000, int(sys.argv[2]) if len(sys.argv) > 2 else 7)
