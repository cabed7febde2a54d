"""Load benchmark: many real WebSocket clients against the served showcase app,
each figure beside a bare Starlette WebSocket echo server measured in the same
run with the same frame sizes.

    /usr/bin/python3 bench/bench_load.py [--idle 100,1000] [--clicking 3000]
        [--burst 1000:1000] [--ramp 1000:1,2,3,4,5] [--seconds 45] [--warmup 5] [--rounds 3]

Everything runs on 127.0.0.1; every loop is bounded and stops by itself.

- first page: its size as text and on the wire, compressed as the server's
  WebSocket extension does on a fresh connection (and with the library's default
  window, for comparison);
- idle memory per tab: the server's resident memory after N tabs have their
  first page, minus before, over N;
- clicking: M tabs clicking the showcase's counter at r Hz each, open loop:
  each tab clicks on its own schedule (a random phase, then every 1/r s)
  whether or not its last click was answered.  A click's latency is the time
  from its frame to the frame that shows the counter past it.  The timed window
  (--seconds, at least 45 s: longer than the keep-alive ping interval) starts
  after --warmup untimed seconds; the figures are the clicks sent in the window
  (p50, p99, the worst, and how many had no answer 5 s after it closed), the
  rate of clicks answered within the window, and the server's CPU time over the
  window per click answered in it;
- closing burst: M tabs clicking at 1 Hz while K more tabs sit idle; halfway
  through the window the K tabs close at once; the clicking tabs' figures;
- throughput: M tabs clicking at r Hz for each r of the ramp, stopping at the
  first rate whose p99 passes 50 ms.

The baseline server accepts a WebSocket, sends a first frame of the size of the
showcase's first page, and answers each frame it receives with one frame of the
size of the showcase's answer to a click (a tab's answers come in the order of
its clicks), and, as the showcase does with its toast every fifth click, one more
frame of the toast's size with every fifth answer: the same frames on the wire
(uvicorn and Starlette with their default settings and our WebSocket protocol
and compression settings, one process, like ours). The clients are the same code
for both, spread over several processes. The server runs on one CPU of its own,
the clients on the others. Figures are medians over the rounds.
"""
import argparse
import asyncio
import json
import os
import random
import socket
import statistics
import subprocess
import sys
import time
import zlib
from collections import deque

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# "On one core", literally: the server (ours or the baseline) runs on one CPU of its own and the
# client workers on the others, so that they never share one and the scheduler moves nothing.
CPUS = sorted(os.sched_getaffinity(0))
SERVER_CPUS = {CPUS[-1]} if len(CPUS) >= 4 else set(CPUS)
CLIENT_CPUS = set(CPUS[:-1]) if len(CPUS) >= 4 else set(CPUS)
SHOWCASE = os.path.join(ROOT, "examples", "showcase", "app.py")
PER_WORKER = 100

BARE = r'''
import sys
import uvicorn
from starlette.applications import Starlette
from starlette.routing import WebSocketRoute

first_size, answer_size, port = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
extra_size, every = int(sys.argv[4]), int(sys.argv[5])

def frame(size, kind="server_mutation"):
    # a JSON text of about `size` bytes, as compressible as a page
    body = '{"type": "%s", "components": [%%s]}' % kind
    item = '{"id": "c0123456789abcdef", "type": "vuetify", "sent": true}'
    n = max(0, (size - len(body)) // (len(item) + 2))
    return body % ", ".join([item] * n)

FIRST, ANSWER, EXTRA = frame(first_size), frame(answer_size), frame(extra_size, "server_command")

async def echo(ws):
    await ws.accept()
    await ws.send_text(FIRST)
    clicks = 0
    while True:
        message = await ws.receive()
        if message["type"] == "websocket.disconnect":
            return
        await ws.send_text(ANSWER)
        clicks += 1
        if every and clicks % every == 0:  # the showcase's toast, every fifth click
            await ws.send_text(EXTRA)

app = Starlette(routes=[WebSocketRoute("/ws", echo)])
# The WebSocket protocol as the served app has it (the same compressor windows, short messages
# uncompressed), so that both sides put the same work into each frame.
from quendal.server.settings import Settings
from quendal.server.transport import ws_protocol
uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning", ws=ws_protocol(Settings()))
'''


# The served app, with a note of every collector pass of 1 ms or more (when it ended, its
# generation, how long it stopped the loop), written out when the server stops.
OURS = r'''
import atexit, gc, json, sys, time
passes, started = [], [0.0]
def timed(phase, info):
    if phase == "start":
        started[0] = time.perf_counter()
    else:
        took = time.perf_counter() - started[0]
        if took >= 0.001:
            passes.append((time.time(), info["generation"], took))
gc.callbacks.append(timed)
atexit.register(lambda: json.dump(passes, open(sys.argv[1], "w")))
from quendal.__main__ import main
main(["run", sys.argv[2], "--port", sys.argv[3]])
'''


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server exited")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("server did not start")


class Server:
    def __init__(self, kind, sizes=None):
        self.kind = kind
        self.port = free_port()
        self.passes_file = None
        if kind == "quendal":
            import tempfile
            fd, self.passes_file = tempfile.mkstemp(suffix=".json")
            os.close(fd)
            cmd = [sys.executable, "-c", OURS, self.passes_file, SHOWCASE, str(self.port)]
        else:
            cmd = [sys.executable, "-c", BARE, str(sizes[0]), str(sizes[1]), str(self.port),
                   str(sizes[2]), str(sizes[3])]
        self.proc = subprocess.Popen(cmd, cwd=ROOT, env=dict(os.environ, PYTHONPATH=ROOT),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     preexec_fn=lambda: os.sched_setaffinity(0, SERVER_CPUS))
        wait_port(self.port, self.proc)
        self.url = f"ws://127.0.0.1:{self.port}/ws"

    def rss_kb(self):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        fields = open(f"/proc/{self.proc.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def passes(self, w0, w1):
        """The collector passes of 1 ms or more that ended within [w0, w1):
        (generation, milliseconds)."""
        if not self.passes_file:
            return []
        try:
            with open(self.passes_file) as fh:
                found = json.load(fh)
        except (OSError, ValueError):
            return []
        finally:
            os.unlink(self.passes_file)
            self.passes_file = None
        return [(gen, took * 1000) for t, gen, took in found if w0 <= t < w1]


# -- the client side (runs in worker processes) ------------------------------------------

def click_target(first):
    """The showcase counter's id and its click frame, or for the bare server any
    frame of that size."""
    comps = first.get("components", []) if isinstance(first, dict) else []
    # the counter bound to reactive state ("Clicked {{ data.n }} times"), else any click
    comps = sorted(comps, key=lambda r: "Clicked" not in json.dumps(r.get("content")))
    cid = "c0123456789abcdef"
    for r in comps:
        if "click" in (r.get("handlers") or {}):
            cid = r["id"]
            break
    return cid, json.dumps({"type": "event", "id": cid, "key": "click", "value": None,
                            "data": {}, "binary": False})


def counter_value(text, cid):
    """The count the counter shows in a frame of ours, or None when the frame does not
    carry it."""
    if not isinstance(text, str) or cid not in text:
        return None
    try:
        frame = json.loads(text)
    except ValueError:
        return None
    for r in frame.get("components") or ():
        if r.get("id") == cid:
            n = (((r.get("content") or {}).get("options") or {}).get("data") or {}).get("n")
            return n if isinstance(n, int) else None
    return None


class Figures:
    def __init__(self):
        self.latencies = []   # of the clicks sent in the window, once answered
        self.answered = 0     # answers that arrived within the window
        self.unanswered = 0   # clicks sent in the window with no answer by the end
        self.first = []
        self.answer = []
        self.slow = []        # (second of the window, ms) of clicks over 100 ms, the first 500


async def clicking_tab(ws, first, rate, start, w0, w1, bare, fig):
    cid, message = click_target(json.loads(first))
    period = 1.0 / rate
    sent = deque()
    answered = 0

    async def read():
        nonlocal answered
        async for data in ws:
            now = time.time()
            if bare:
                n = answered + 1 if data.startswith('{"type": "server_mutation"') else None
            else:
                n = counter_value(data, cid)
            if n is None:
                continue  # the rest of what a click brought (a toast, another record)
            if len(fig.answer) < 50:
                fig.answer.append(len(data))
            while answered < n and sent:
                t0 = sent.popleft()
                answered += 1
                if w0 <= t0 < w1:
                    fig.latencies.append(now - t0)
                    if now - t0 > 0.1 and len(fig.slow) < 500:
                        fig.slow.append((int(t0 - w0), round((now - t0) * 1000)))
                if w0 <= now < w1:
                    fig.answered += 1
    reader = asyncio.ensure_future(read())
    t = start + random.random() * period
    try:
        while t < w1:
            await asyncio.sleep(max(0.0, t - time.time()))
            sent.append(time.time())
            await ws.send(message)
            t += period
        while sent and time.time() < w1 + 5:
            await asyncio.sleep(0.05)
        fig.unanswered += sum(1 for t0 in sent if w0 <= t0 < w1)
    finally:
        reader.cancel()


async def worker_main(url, count, rate, seconds, warmup, kind):
    import websockets
    fig = Figures()
    sockets = []
    for _ in range(count):
        ws = await websockets.connect(url, max_size=None, open_timeout=60, ping_interval=None,
                                      close_timeout=2)
        first = await ws.recv()
        fig.first.append(len(first))
        sockets.append((ws, first))
        await asyncio.sleep(0.002)
    print("ready", flush=True)
    loop = asyncio.get_running_loop()
    line = await loop.run_in_executor(None, sys.stdin.readline)  # "go <start>"
    start = float(line.split()[1])
    w0, w1 = start + warmup, start + warmup + seconds
    if rate > 0:
        await asyncio.gather(*(clicking_tab(ws, first, rate, start, w0, w1, kind == "bare", fig)
                               for ws, first in sockets))
    else:  # idle tabs: until told to close, all at once
        await loop.run_in_executor(None, sys.stdin.readline)
    await asyncio.gather(*(ws.close() for ws, _ in sockets), return_exceptions=True)
    print(json.dumps(vars(fig)), flush=True)


def spawn(url, n, rate, seconds, warmup, kind):
    workers = []
    left = n
    while left > 0:
        k = min(PER_WORKER, left)
        left -= k
        workers.append(subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--worker", url, str(k), str(rate),
             str(seconds), str(warmup), kind],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            preexec_fn=lambda: os.sched_setaffinity(0, CLIENT_CPUS)))
    for w in workers:
        if w.stdout.readline().strip() != "ready":
            raise RuntimeError("a client worker failed")
    return workers


def tell(workers, line):
    for w in workers:
        w.stdin.write(line + "\n")
        w.stdin.flush()


def collect(workers):
    results = [json.loads(w.stdout.readline()) for w in workers]
    for w in workers:
        w.wait(30)
    return results


def run_load(server, m, rate, seconds, warmup, idle=0):
    """m tabs clicking at `rate` (and `idle` more tabs that close at once halfway
    through the window); the figures of the window."""
    clickers = spawn(server.url, m, rate, seconds, warmup, server.kind)
    idlers = spawn(server.url, idle, 0, seconds, warmup, server.kind) if idle else []
    time.sleep(1.0)
    start = time.time() + 0.5
    tell(clickers + idlers, f"go {start}")
    w0, w1 = start + warmup, start + warmup + seconds
    time.sleep(max(0.0, w0 - time.time()))
    cpu0 = server.cpu_seconds()
    if idlers:
        time.sleep(max(0.0, w0 + seconds / 2 - time.time()))
        tell(idlers, "close")
    time.sleep(max(0.0, w1 - time.time()))
    cpu = server.cpu_seconds() - cpu0
    results = collect(clickers)
    collect(idlers)
    lat = [x for r in results for x in r["latencies"]]
    answered = sum(r["answered"] for r in results)
    return {"p50": pct(lat, 50) * 1000, "p99": pct(lat, 99) * 1000,
            "worst": (max(lat) if lat else float("nan")) * 1000,
            "rate": answered / seconds, "cpu": cpu / answered if answered else float("nan"),
            "lost": sum(r["unanswered"] for r in results),
            "answer": statistics.median([a for r in results for a in r["answer"]] or [0]),
            "window": (w0, w1), "slow": [x for r in results for x in r["slow"]]}


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def first_page():
    """The showcase's first page as one tab receives it, one click's answer, and the
    frame that comes with the counter's answer every few clicks (a toast): (first,
    answer, extra, every), every 0 when there is none within 10 clicks."""
    import websockets

    async def go(url):
        async with websockets.connect(url, max_size=None, ping_interval=None) as ws:
            first = await ws.recv()
            cid, message = click_target(json.loads(first))
            answer = extra = None
            for click in range(1, 11):
                await ws.send(message)
                while True:
                    text = await asyncio.wait_for(ws.recv(), 10)
                    if counter_value(text, cid) is not None:
                        answer = answer or text
                        break
                    extra = text
                try:  # what comes right behind the answer belongs to this click too
                    extra = await asyncio.wait_for(ws.recv(), 0.5)
                except asyncio.TimeoutError:
                    pass
                if extra is not None:
                    return first, answer, extra, click
            return first, answer, "", 0
    probe = Server("quendal")
    try:
        return asyncio.run(go(probe.url))
    finally:
        probe.stop()
        probe.passes(0, 0)


def on_the_wire(text, bits, mem_level):
    """Bytes of a message's payload as permessage-deflate sends it on a fresh
    connection: deflated with a sync flush, the flush's empty block dropped."""
    z = zlib.compressobj(wbits=-bits, memLevel=mem_level)
    data = z.compress(text.encode()) + z.flush(zlib.Z_SYNC_FLUSH)
    return len(data) - 4 if data.endswith(b"\x00\x00\xff\xff") else len(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--idle", default="100,1000")
    ap.add_argument("--clicking", default="3000")
    ap.add_argument("--burst", default="1000:1000")
    ap.add_argument("--ramp", default="1000:1,2,3,4,5")
    ap.add_argument("--seconds", type=float, default=45)
    ap.add_argument("--rounds", type=int, default=3)
    # Untimed clicking first: what the tabs' arrival sets off settles then.
    ap.add_argument("--warmup", type=float, default=5)
    args = ap.parse_args()
    sys.path.insert(0, ROOT)
    from quendal.server.settings import Settings
    settings = Settings()
    if args.seconds < settings.ws_ping_interval:
        print(f"note: a window of {args.seconds:g} s is shorter than the ping interval "
              f"({settings.ws_ping_interval:g} s): the pings may fall outside it")

    # The frames the baseline copies: the showcase's first page, its answer to a click, and the
    # toast that comes with every fifth answer.
    first, answer, extra, every = first_page()
    sizes = (len(first), len(answer), len(extra), every)
    bits, level = settings.ws_deflate_window_bits, settings.ws_deflate_mem_level
    print(f"first page: {len(first):,} B as text; on the wire {on_the_wire(first, bits, level):,} B "
          f"with the server's {2 ** bits // 1024} KiB window (memLevel {level}), "
          f"{on_the_wire(first, 15, 8):,} B with the library's default 32 KiB window; "
          f"a click's answer {len(answer):,} B (sent uncompressed under "
          f"{settings.ws_compress_min_bytes:,} B)"
          + (f", and with every {every}th answer a toast of {len(extra):,} B" if every else ""))

    def median_of(fn):
        rounds = [fn() for _ in range(args.rounds)]
        return {k: [statistics.median(r[side][k] for r in rounds) for side in (0, 1)]
                for k in rounds[0][0]}

    for n in [int(x) for x in args.idle.split(",") if x]:
        def idle_round():
            out = []
            for kind in ("quendal", "bare"):
                server = Server(kind, sizes)
                try:
                    collect_idle(server, 1)   # warm-up tab
                    time.sleep(0.5)
                    before = server.rss_kb()
                    out.append({"kb": (collect_idle(server, n) - before) / n})
                finally:
                    server.stop()
            return out
        kb = median_of(idle_round)["kb"]
        print(f"idle memory per tab, N={n}: quendal {kb[0]:.0f} kB, bare {kb[1]:.0f} kB, "
              f"ratio {kb[0] / kb[1]:.2f}")

    def load(kind, m, rate, idle=0):
        server = Server(kind, sizes)
        try:
            collect_idle(server, 1)
            f = run_load(server, m, rate, args.seconds, args.warmup, idle)
        finally:
            server.stop()
        passes = server.passes(*f.pop("window"))
        slow = f.pop("slow")
        if os.environ.get("BENCH_SHOW_SLOW"):
            import collections
            by_second = collections.Counter(sec for sec, _ in slow)
            print(f"  {kind}: clicks over 100 ms by second of the window: {sorted(by_second.items())}; "
                  f"passes {[(g, round(ms, 1)) for g, ms in passes if ms > 5]}", flush=True)
        f["gc_max"] = max([ms for _, ms in passes] or [0.0])
        f["gc_full"] = max([ms for gen, ms in passes if gen == 2] or [0.0])
        f["gc_n"] = len(passes)
        return f

    def both(m, rate, idle=0):
        return median_of(lambda: [load("quendal", m, rate, idle), load("bare", m, rate, idle)])

    def line(f):
        q = (f"quendal p50 {f['p50'][0]:.1f} ms p99 {f['p99'][0]:.1f} ms worst {f['worst'][0]:.0f} ms, "
             f"{f['rate'][0]:,.0f} clicks/s answered, {f['cpu'][0] * 1e6:.0f} us CPU per click")
        b = (f"bare p50 {f['p50'][1]:.1f} ms p99 {f['p99'][1]:.1f} ms worst {f['worst'][1]:.0f} ms, "
             f"{f['rate'][1]:,.0f}/s, {f['cpu'][1] * 1e6:.0f} us")
        lost = f"; unanswered {f['lost'][0]:.0f} / {f['lost'][1]:.0f}" if max(f["lost"]) else ""
        gc_line = (f"; quendal's collector passes of 1 ms or more in the window: {f['gc_n'][0]:.0f}, "
                   f"the longest {f['gc_max'][0]:.1f} ms (full passes: {f['gc_full'][0]:.1f} ms)")
        return (f"{q}; {b}; ratio p99 {f['p99'][0] / f['p99'][1]:.2f}, "
                f"CPU per click {f['cpu'][0] / f['cpu'][1]:.2f}{lost}{gc_line}")

    window = f"{args.seconds:g} s window, median of {args.rounds}"
    for m in [int(x) for x in args.clicking.split(",") if x]:
        print(f"clicking, M={m} at 1 Hz ({window}): {line(both(m, 1))}", flush=True)

    if args.burst:
        m, k = (int(x) for x in args.burst.split(":"))
        print(f"closing burst, M={m} at 1 Hz while {k} more tabs close at once ({window}): "
              f"{line(both(m, 1, k))}", flush=True)

    if args.ramp:
        m, rates = args.ramp.split(":")
        m = int(m)
        best = 0
        for r in [float(x) for x in rates.split(",")]:
            f = both(m, r)
            print(f"ramp, M={m} at {r:g} Hz ({window}): {line(f)}", flush=True)
            if not f["p99"][0] < 50:
                break
            best = f["rate"][0]
        print(f"highest click rate answered with p99 under 50 ms: {best:,.0f} clicks/s")


def collect_idle(server, n):
    """n idle tabs hold their first page; the server's resident memory then (kB)."""
    workers = spawn(server.url, n, 0, 0, 0, server.kind)
    time.sleep(1.0)
    rss = server.rss_kb()
    tell(workers, f"go {time.time()}")
    tell(workers, "close")
    collect(workers)
    return rss


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        url, count, rate, seconds, warmup, kind = sys.argv[2:8]
        asyncio.run(worker_main(url, int(count), float(rate), float(seconds), float(warmup), kind))
    else:
        main()
