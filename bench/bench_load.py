"""Load benchmark: many real WebSocket clients against the served showcase app,
each figure as a ratio to a bare Starlette WebSocket echo server measured in
the same run with the same frame sizes.

    /usr/bin/python3 bench/bench_load.py [--idle 100,1000] [--clicking 100,1000]
                                          [--ramp 1000:1,2,3,4] [--seconds 5] [--rounds 3]

Everything runs on 127.0.0.1; every loop is bounded and stops by itself.

- idle memory per tab: the server's resident memory after N tabs have their
  first page, minus before, over N;
- click-to-update latency: M tabs clicking the showcase's counter once a
  second each (random phase); the time from a click's frame to the first frame
  it brings back; p50 and p99, after --warmup untimed seconds of clicking;
- throughput: M tabs clicking at r Hz each, for each r of the ramp; the click
  rate the server answered, its p99, and the server's CPU time per click (so
  clicks per CPU-second: what one core would answer).

The baseline server accepts a WebSocket, sends a first frame of the size of the
showcase's first page, and answers each frame it receives with one frame of the
size of the showcase's answer to a click (uvicorn and Starlette with their
default settings and our WebSocket compression settings, one process, like ours). The clients are the same code for
both, spread over several processes. The server runs on one CPU of its own, the
clients on the others. Figures are medians over the rounds.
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

def frame(size):
    # a JSON text of about `size` bytes, as compressible as a page
    body = '{"type": "server_mutation", "components": [%s]}'
    item = '{"id": "c0123456789abcdef", "type": "vuetify", "sent": true}'
    n = max(0, (size - len(body)) // (len(item) + 2))
    return body % ", ".join([item] * n)

FIRST, ANSWER = frame(first_size), frame(answer_size)

async def echo(ws):
    await ws.accept()
    await ws.send_text(FIRST)
    while True:
        message = await ws.receive()
        if message["type"] == "websocket.disconnect":
            return
        await ws.send_text(ANSWER)

app = Starlette(routes=[WebSocketRoute("/ws", echo)])
# The WebSocket protocol as the served app has it (the same compressor windows, short messages
# uncompressed), so that both sides put the same work into each frame.
from quendal.server.settings import Settings
from quendal.server.transport import ws_protocol
uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning", ws=ws_protocol(Settings()))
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
        if kind == "quendal":
            cmd = [sys.executable, "-m", "quendal", "run", SHOWCASE, "--port", str(self.port)]
        else:
            cmd = [sys.executable, "-c", BARE, str(sizes[0]), str(sizes[1]), str(self.port)]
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


# -- the client side (runs in worker processes) ------------------------------------------

def click_frame(first):
    """The showcase counter's click, or for the bare server any frame of that size."""
    comps = first.get("components", []) if isinstance(first, dict) else []
    # the counter bound to reactive state ("Clicked {{ data.n }} times"), else any click
    comps = sorted(comps, key=lambda r: "Clicked" not in json.dumps(r.get("content")))
    for r in comps:
        if "click" in (r.get("handlers") or {}):
            return json.dumps({"type": "event", "id": r["id"], "key": "click", "value": None,
                               "data": {}, "binary": False})
    return json.dumps({"type": "event", "id": "c0123456789abcdef", "key": "click", "value": None,
                       "data": {}, "binary": False})


async def tab(url, rate, seconds, latencies, ready, go, sizes, warmup=0.0, counted=None):
    import websockets
    async with websockets.connect(url, max_size=None, open_timeout=60, ping_interval=None) as ws:
        first = await ws.recv()
        sizes.append(len(first))
        message = click_frame(json.loads(first))
        ready.append(1)
        await go.wait()
        if rate <= 0:
            await asyncio.sleep(seconds)
            return
        period = 1.0 / rate
        await asyncio.sleep(random.random() * period)
        start = time.perf_counter()
        measured, end = start + warmup, start + warmup + seconds
        nxt = time.perf_counter()
        answers = []
        while time.perf_counter() < end:
            t0 = time.perf_counter()
            await ws.send(message)
            answer = await ws.recv()
            if t0 >= measured:
                latencies.append(time.perf_counter() - t0)
            if counted is not None:
                counted.append(1)
            answers.append(len(answer))
            # the rest of what the click brought (a second bound component, a toast)
            try:
                while True:
                    await asyncio.wait_for(ws.recv(), 0.02)
            except asyncio.TimeoutError:
                pass
            nxt += period
            await asyncio.sleep(max(0.0, nxt - time.perf_counter()))
        if answers:
            sizes.append(-statistics.median(answers))


async def worker_main(url, count, rate, seconds, warmup):
    latencies, ready, sizes, counted = [], [], [], []
    go = asyncio.Event()
    tasks = []
    for _ in range(count):
        tasks.append(asyncio.ensure_future(
            tab(url, rate, seconds, latencies, ready, go, sizes, warmup, counted)))
        await asyncio.sleep(0.002)
    while len(ready) < count:
        if any(t.done() for t in tasks):
            for t in tasks:
                if t.done() and t.exception():
                    raise t.exception()
        await asyncio.sleep(0.05)
    print("ready", flush=True)
    sys.stdin.readline()  # the parent says when to start
    go.set()
    await asyncio.gather(*tasks)
    first = [s for s in sizes if s > 0]
    answer = [-s for s in sizes if s < 0]
    print(json.dumps({"latencies": latencies, "clicks": len(counted),
                      "first": statistics.median(first) if first else 0,
                      "answer": statistics.median(answer) if answer else 0}), flush=True)


def run_clients(url, n, rate, seconds, server=None, warmup=0.0):
    """n tabs over several processes; returns (latencies, first size, answer size,
    rss when all were ready in kB, server CPU seconds per click, clicks per second).
    Clicks in the first `warmup` seconds are not timed (their CPU counts)."""
    workers = []
    left = n
    while left > 0:
        k = min(PER_WORKER, left)
        left -= k
        workers.append(subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--worker", url, str(k), str(rate),
             str(seconds), str(warmup)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            preexec_fn=lambda: os.sched_setaffinity(0, CLIENT_CPUS)))
    for w in workers:
        line = w.stdout.readline()
        if line.strip() != "ready":
            raise RuntimeError("a client worker failed")
    time.sleep(1.0)
    rss = server.rss_kb() if server else 0
    cpu0 = server.cpu_seconds() if server else 0
    t0 = time.perf_counter()
    for w in workers:
        w.stdin.write("go\n")
        w.stdin.flush()
    # The server's CPU time over the clicking itself: the tabs closing afterwards is not a click.
    if server and rate > 0:
        time.sleep(max(0.0, t0 + warmup + seconds - time.perf_counter()))
    cpu = (server.cpu_seconds() - cpu0) if server else 0
    results = [json.loads(w.stdout.readline()) for w in workers]
    for w in workers:
        w.wait(30)
    lat = [x for r in results for x in r["latencies"]]
    clicks = sum(r["clicks"] for r in results)
    first = statistics.median([r["first"] for r in results])
    answer = statistics.median([r["answer"] for r in results if r["answer"]] or [0])
    return (lat, first, answer, rss, (cpu / clicks if clicks else 0),
            clicks / (warmup + seconds) if warmup + seconds else 0)


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--idle", default="100,1000")
    ap.add_argument("--clicking", default="100,1000")
    ap.add_argument("--ramp", default="1000:1,2,3,4,5")
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--rounds", type=int, default=3)
    # Untimed clicking first: the collector's full passes that the tabs' arrival sets off
    # happen then, and the timed seconds show the steady state.
    ap.add_argument("--warmup", type=float, default=3)
    args = ap.parse_args()

    # The frame sizes the baseline copies: the showcase's first page and its answer to a click.
    probe = Server("quendal")
    try:
        _, first, answer, _, _, _ = run_clients(probe.url, 1, 5, 2)
    finally:
        probe.stop()
    sizes = (int(first), int(answer))
    print(f"frame sizes copied by the baseline: first page {sizes[0]} B, click answer {sizes[1]} B")

    def median_of(fn):
        return [statistics.median(v) for v in zip(*[fn() for _ in range(args.rounds)])]

    for n in [int(x) for x in args.idle.split(",") if x]:
        def idle_round():
            out = []
            for kind in ("quendal", "bare"):
                server = Server(kind, sizes)
                try:
                    run_clients(server.url, 1, 0, 0)   # warm-up tab
                    time.sleep(0.5)
                    before = server.rss_kb()
                    _, _, _, rss, _, _ = run_clients(server.url, n, 0, 0, server)
                    out.append((rss - before) / n)
                finally:
                    server.stop()
            return out
        ours, bare = median_of(idle_round)
        print(f"idle memory per tab, N={n}: quendal {ours:.0f} kB, bare {bare:.0f} kB, "
              f"ratio {ours / bare:.2f}")

    def clicking(kind, m, rate):
        server = Server(kind, sizes)
        try:
            run_clients(server.url, 1, 0, 0)
            lat, _, _, _, cpu_per_click, rate_done = run_clients(
                server.url, m, rate, args.seconds, server, args.warmup)
        finally:
            server.stop()
        return pct(lat, 50) * 1000, pct(lat, 99) * 1000, rate_done, cpu_per_click

    for m in [int(x) for x in args.clicking.split(",") if x]:
        def latency_round():
            a = clicking("quendal", m, 1)
            b = clicking("bare", m, 1)
            return a[0], a[1], b[0], b[1]
        p50, p99, b50, b99 = median_of(latency_round)
        print(f"click-to-update, M={m} at 1 Hz: quendal p50 {p50:.1f} ms p99 {p99:.1f} ms; "
              f"bare p50 {b50:.1f} ms p99 {b99:.1f} ms; ratio p50 {p50 / b50:.2f} p99 {p99 / b99:.2f}")

    if args.ramp:
        m, rates = args.ramp.split(":")
        m = int(m)
        best = 0
        for r in [float(x) for x in rates.split(",")]:
            def ramp_round():
                a = clicking("quendal", m, r)
                b = clicking("bare", m, r)
                return a[2], a[1], a[3], b[2], b[1], b[3]
            rate, p99, cpc, brate, b99, bcpc = median_of(ramp_round)
            if p99 < 50:
                best = max(best, rate)
            print(f"ramp, M={m} at {r:g} Hz: quendal {rate:,.0f} clicks/s p99 {p99:.1f} ms, "
                  f"{cpc * 1e6:.0f} us CPU per click ({1 / cpc:,.0f} clicks per CPU-second); "
                  f"bare {brate:,.0f}/s p99 {b99:.1f} ms, {bcpc * 1e6:.0f} us "
                  f"({1 / bcpc:,.0f} per CPU-second); CPU per click ratio {cpc / bcpc:.2f}")
        print(f"highest click rate answered with p99 under 50 ms: {best:,.0f} clicks/s")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        url, count, rate, seconds = sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
        asyncio.run(worker_main(url, count, rate, seconds, float(sys.argv[6])))
    else:
        main()
