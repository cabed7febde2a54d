"""The browser side of the WebSocket, for the server tests."""
import asyncio
import json

import websockets


class Browser:
    """A browser tab's side of the WebSocket, for the tests."""

    def __init__(self, ws):
        self.ws = ws

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()

    async def frame(self, timeout=5):
        data = await asyncio.wait_for(self.ws.recv(), timeout)
        return json.loads(data) if isinstance(data, str) else data

    async def quiet(self, timeout=0.4):
        """True when nothing arrives within ``timeout``."""
        try:
            await asyncio.wait_for(self.ws.recv(), timeout)
        except asyncio.TimeoutError:
            return True
        return False

    async def quiet_into(self, take, timeout=0.4):
        """Like ``quiet``, but a frame that arrives is handed to the coroutine ``take``."""
        try:
            data = await asyncio.wait_for(self.ws.recv(), timeout)
        except asyncio.TimeoutError:
            return True
        await take(json.loads(data) if isinstance(data, str) else data)
        return False

    async def send(self, obj):
        await self.ws.send(json.dumps(obj) if isinstance(obj, dict) else obj)

    async def event(self, cid, key, value=None, data=None, binary=None):
        await self.send({"type": "event", "id": cid, "key": key, "value": value,
                         "data": {} if data is None else data,
                         "binary": binary is not None})
        if binary is not None:
            await self.ws.send(binary)

    async def page(self, msg, pagename="main", options=None):
        await self.send({"type": "page", "msg": msg, "pagename": pagename,
                         "options": options or {}})


def connect(url, **kwargs):
    return websockets.connect(url, open_timeout=10, **kwargs)
