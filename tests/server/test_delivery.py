"""Delivery under load: a client that stops reading never stalls the others, is
disconnected within its bound and holds no more memory than that; the server
stops promptly whatever its clients do."""
import asyncio
import json
import signal
import statistics
import textwrap
import threading
import time

import pytest

from liveserver import serve
from rawws import RawClient
from wsclient import Browser, connect

pytest.importorskip("quendal.qd_modules.relaydesk")

APP = '''
from quendal.qd_core import getcm, send_message

def bump():
    # Each answer is a copy of the record, as a one-time command travels: patches of one record
    # that wait together would go as one frame, copies go one by one.
    rec["content"]["n"] += 1
    send_message("server_mutation", {"mutations": [{"op": "patch"}],
                                     "components": [dict(rec, content=dict(rec["content"]))]})

# every answer is a 20 kB frame
rec = getcm().add_component("html", {"html": "hi", "n": 0, "pad": "x" * 20000}, {"bump": bump})
'''


def start(tmp_path_factory, **settings):
    folder = tmp_path_factory.mktemp("delivery")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    return serve(folder, folder / "app.py", settings)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    yield from start(tmp_path_factory, QUENDAL_OUTBOX_MAX_BYTES="262144",
                     QUENDAL_SEND_TIMEOUT="3")


def rss_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def flood(port, count):
    """A client that reads its first frame, then only sends clicks."""
    raw = RawClient(port)
    rid = raw.frame()["components"][0]["id"]
    done = threading.Event()

    def run():
        try:
            for _ in range(count):
                raw.send({"type": "event", "id": rid, "key": "bump", "value": None,
                          "data": {}, "binary": False})
        except OSError:
            pass  # disconnected while flooding
        done.set()
    threading.Thread(target=run, daemon=True).start()
    return raw, done


async def clicker(url, clicks, latencies):
    async with Browser(await connect(url)) as tab:
        rid = (await tab.frame())["components"][0]["id"]
        for _ in range(clicks):
            t0 = time.perf_counter()
            await tab.event(rid, "bump")
            frame = await tab.frame(timeout=10)
            latencies.append(time.perf_counter() - t0)
            assert frame["mutations"] == [{"op": "patch"}]
            await asyncio.sleep(0.01)


def test_a_client_that_never_reads_stalls_no_one_and_is_disconnected(server):
    before = rss_kb(server.proc.pid)
    raw, flooding = flood(server.port, 3000)
    latencies = []

    async def healthy():
        await asyncio.gather(*(clicker(server.ws_url, 25, latencies) for _ in range(5)))
        # a tab opened meanwhile gets its page at once
        t0 = time.perf_counter()
        async with Browser(await connect(server.ws_url)) as late:
            await late.frame(timeout=5)
        return time.perf_counter() - t0
    new_tab = asyncio.run(healthy())
    deadline = time.time() + 15
    while "client disconnected" not in server.log() and time.time() < deadline:
        time.sleep(0.1)
    grown = rss_kb(server.proc.pid) - before
    log = server.log()
    assert log.count("client disconnected") == 1, log
    assert "(outbox over its bound)" in log or "(send timed out)" in log
    assert len(latencies) == 125
    assert statistics.median(latencies) < 0.1 and max(latencies) < 2, sorted(latencies)[-5:]
    assert new_tab < 2
    assert grown < 80_000, f"the server grew by {grown} kB"
    # the stuck client's connection is gone: reading what the kernel holds ends in EOF
    raw.sock.settimeout(10)
    with pytest.raises((ConnectionError, OSError)):
        while True:
            raw._recv()
    raw.close()
    assert "Traceback" not in log


def test_sigterm_stops_the_server_promptly_with_a_stuck_client_open(tmp_path_factory):
    gen = start(tmp_path_factory, QUENDAL_SHUTDOWN_TIMEOUT="3")
    live = next(gen)
    try:
        raw, flooding = flood(live.port, 600)
        flooding.wait(20)

        async def go():
            tab = Browser(await connect(live.ws_url))
            await tab.frame()
            time.sleep(0.5)  # the stuck client's sends are waiting by now
            t0 = time.perf_counter()
            live.proc.send_signal(signal.SIGTERM)
            while True:  # the healthy tab is told the server is going away
                try:
                    await tab.frame(timeout=10)
                except Exception:
                    break
            code = tab.ws.close_code
            await asyncio.get_running_loop().run_in_executor(None, live.proc.wait, 15)
            return code, time.perf_counter() - t0
        code, took = asyncio.run(go())
        assert code == 1001
        assert took < 8, took
        raw.close()
    finally:
        for _ in gen:
            pass


BIG_TABLE_APP = '''
import pandas as pd
import quendal as qd

rows = 100_000
qd.table(pd.DataFrame({"id": range(rows), "name": [f"item {i}" for i in range(rows)],
                       "value": [i * 0.25 for i in range(rows)], "flag": [i % 2 == 0 for i in range(rows)]}))
'''


def test_a_first_page_larger_than_the_outbox_bound_reaches_a_tab_whole(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bigtable")
    (folder / "app.py").write_text(BIG_TABLE_APP)
    gen = serve(folder, folder / "app.py", {})
    live = next(gen)
    try:
        async def first_frame():
            async with connect(live.ws_url, max_size=None) as ws:
                return await asyncio.wait_for(ws.recv(), 60)
        text = asyncio.run(first_frame())
        assert len(text.encode()) > 16 * 1024 * 1024  # over the default byte bound
        frame = json.loads(text)
        (rows,) = [c["content"]["options"]["data"]["tableData"] for c in frame["components"]
                   if "tableData" in c["content"].get("options", {}).get("data", {})]
        assert len(rows) == 100_000 and rows[-1]["name"] == "item 99999"
        assert "client disconnected" not in live.log()
    finally:
        for _ in gen:
            pass
