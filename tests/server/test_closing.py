"""Tabs closing together: the server answers each close, spaced out, and the
tabs that stay are answered in between."""
import asyncio
import json
import textwrap
import time

import pytest

from liveserver import serve
from quendal.server.transport import ClosePacer
from wsclient import Browser, connect

APP = '''
import quendal as qd
n = qd.State(k=0)
def bump():
    n.k = n.k.value + 1
qd.template('<b @click="onserver(\\'click\\')">{{ data.k }}</b>', k=n.k, handlers={"click": bump})
'''


def test_the_pacer_spaces_turns_taken_together_and_lets_a_lone_one_pass():
    async def go():
        pacer = ClosePacer(spacing=0.05)
        loop = asyncio.get_running_loop()
        t0 = loop.time()

        async def one():
            await pacer.turn()
            return loop.time() - t0
        turns = [asyncio.ensure_future(one()) for _ in range(6)]
        await asyncio.sleep(0)
        turns[2].cancel()  # a connection gone while it waited takes no turn
        together = [t for t in await asyncio.gather(*turns, return_exceptions=True)
                    if not isinstance(t, BaseException)]
        await asyncio.sleep(0.3)   # the burst is over: the next turn is free
        t1 = loop.time()
        await pacer.turn()
        return together, loop.time() - t1
    together, lone = asyncio.run(go())
    assert len(together) == 5 and together[0] < 0.02, together
    gaps = [b - a for a, b in zip(together, together[1:])]
    assert all(0.04 < g < 0.09 for g in gaps), together
    assert lone < 0.02


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("closing")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    yield from serve(folder, folder / "app.py", {})


def click_target(first):
    return next(c["id"] for c in first["components"] if "click" in (c.get("handlers") or {}))


def test_a_burst_of_closes_is_answered_cleanly_while_a_staying_tab_is_served(server):
    async def go():
        stay = Browser(await connect(server.ws_url))
        cid = click_target(await stay.frame())
        leaving = [Browser(ws) for ws in
                   await asyncio.gather(*(connect(server.ws_url) for _ in range(60)))]
        for ws in leaving:
            await ws.frame()
        closing = [asyncio.ensure_future(ws.ws.close()) for ws in leaving]
        await stay.event(cid, "click")
        t0 = time.monotonic()
        answer = await stay.frame()
        waited = time.monotonic() - t0
        await asyncio.gather(*closing)
        codes = [(ws.ws.close_code, ws.ws.close_sent.code if ws.ws.close_sent else None,
                  ws.ws.close_rcvd.code if ws.ws.close_rcvd else None) for ws in leaving]
        await stay.event(cid, "click")
        again = await stay.frame()
        await stay.ws.close()
        return answer, waited, codes, again
    answer, waited, codes, again = asyncio.run(go())
    # every close handshake completed: the server echoed each tab's 1000
    assert codes == [(1000, 1000, 1000)] * 60
    assert waited < 2
    assert '"k": 1' in json.dumps(answer) and '"k": 2' in json.dumps(again)
    assert "Traceback" not in server.log()
