"""Keep-alive pings: tabs that connected together are pinged at different
moments, each still once per interval."""
import asyncio
import textwrap
import time

import pytest
from websockets.legacy.client import WebSocketClientProtocol

from liveserver import serve
from wsclient import connect

INTERVAL = 1.5
TABS = 12

APP = '''
from quendal.qd_core import getcm
getcm().add_component("html", {"html": "hi"})
'''


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keepalive")
    (folder / "app.py").write_text(textwrap.dedent(APP))
    yield from serve(folder, folder / "app.py", {
        "QUENDAL_WS_PING_INTERVAL": str(INTERVAL), "QUENDAL_WS_PING_TIMEOUT": "5"})


class PingLog(WebSocketClientProtocol):
    """A client that notes when each ping from the server arrives."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.ping_times = []

    async def pong(self, data=b""):
        self.ping_times.append(time.monotonic())
        await super().pong(data)


def test_tabs_connected_together_are_pinged_at_different_moments(server):
    async def go():
        tabs = await asyncio.gather(*(connect(server.ws_url, create_protocol=PingLog,
                                              ping_interval=None) for _ in range(TABS)))
        opened = time.monotonic()
        await asyncio.sleep(2 * INTERVAL + 0.6)
        for ws in tabs:
            await ws.close()
        return opened, [ws.ping_times for ws in tabs]
    opened, pings = asyncio.run(go())
    firsts = sorted(p[0] - opened for p in pings if p)
    assert len(firsts) == TABS, "every tab is pinged within the interval"
    assert firsts[-1] < INTERVAL + 0.3
    # Twelve phases drawn over 1.5 s: all within a fifth of it would be one
    # chance in millions; pinging together puts them within milliseconds.
    assert firsts[-1] - firsts[0] > INTERVAL / 5, firsts
    gaps = [b - a for p in pings for a, b in zip(p, p[1:])]
    assert gaps and all(INTERVAL - 0.1 < g < INTERVAL + 0.4 for g in gaps), gaps
