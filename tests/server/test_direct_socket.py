"""A ChannelSocket on our WebSocket protocol talks to the connection directly
once it is accepted, and behaves as Starlette's WebSocket does: the same
messages in, the same frames out, the same end."""
import asyncio
import socket

import uvicorn
import websockets

from quendal.server.settings import Settings
from quendal.server.transport import ChannelSocket, ws_protocol


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_with(endpoint, client):
    """Serves ``endpoint(ws)`` on our protocol, runs ``client(url)`` against it;
    (what the client returned, what the endpoint returned, the protocol class)."""
    protocol = ws_protocol(Settings())
    written = []
    write_now = protocol.write_now

    def spy(self, opcode, data):
        done = write_now(self, opcode, data)
        written.append((opcode, done))
        return done
    protocol.write_now = spy
    ended = {}

    async def app(scope, receive, send):
        if scope["type"] == "lifespan":
            while (await receive())["type"] != "lifespan.shutdown":
                await send({"type": "lifespan.startup.complete"})
            await send({"type": "lifespan.shutdown.complete"})
            return
        ws = ChannelSocket(scope, receive, send)
        try:
            ended["result"] = await endpoint(ws)
        except Exception as exc:  # what the endpoint raised is part of what it did
            ended["result"] = exc

    async def go():
        port = free_port()
        server = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, ws=protocol,
                                               log_level="warning"))
        serving = asyncio.ensure_future(server.serve())
        while not server.started:
            await asyncio.sleep(0.01)
        try:
            got = await asyncio.wait_for(client(f"ws://127.0.0.1:{port}/"), 20)
            for _ in range(200):
                if "result" in ended:
                    break
                await asyncio.sleep(0.01)
        finally:
            server.should_exit = True
            await serving
        return got, ended.get("result"), written
    return asyncio.run(go())


def test_frames_go_straight_to_the_connection_in_order_both_ways():
    async def endpoint(ws):
        await ws.accept()
        received = []
        while True:
            message = await ws.receive()
            received.append(message)
            if message["type"] == "websocket.disconnect":
                return received
            if "text" in message:
                await ws.send_text("echo " + message["text"])
            else:
                await ws.send_bytes(b"echo " + message["bytes"])
            await ws.send_text("x" * 5000)  # long enough to go compressed

    async def client(url):
        async with websockets.connect(url) as ws:
            answers = []
            for message in ["one", b"\x00two", "thr\u00e9e"]:
                await ws.send(message)
                answers.append(await ws.recv())
                answers.append(len(await ws.recv()))
            await ws.close(4001, "done")
            return answers
    answers, received, written = run_with(endpoint, client)
    assert answers == ["echo one", 5000, b"echo \x00two", 5000, "echo thr\u00e9e", 5000]
    assert [m["type"] for m in received] == ["websocket.receive"] * 3 + ["websocket.disconnect"]
    assert received[1]["bytes"] == b"\x00two" and received[2]["text"] == "thr\u00e9e"
    assert received[3]["code"] == 4001
    # every frame went out at once, none through the ordinary path
    assert len(written) == 6 and all(done for _, done in written)


def test_after_the_peer_has_gone_a_send_fails_as_starlettes_does():
    async def endpoint(ws):
        await ws.accept()
        assert (await ws.receive())["type"] == "websocket.disconnect"
        await ws.send_text("too late")

    async def client(url):
        async with websockets.connect(url):
            pass
    _, raised, written = run_with(endpoint, client)
    # the connection is closed: the frame is left to the ordinary path, which refuses it
    assert isinstance(raised, Exception)
    assert written == [(websockets.frames.OP_TEXT, False)]


def test_a_peer_that_does_not_read_makes_the_send_wait():
    async def endpoint(ws):
        await ws.accept()
        await ws.receive()
        sends = 0
        try:
            # the transport's buffer fills; the send that finds it full waits
            while sends < 2000:
                await asyncio.wait_for(ws.send_bytes(b"z" * 65536), 1)
                sends += 1
        except asyncio.TimeoutError:
            return ("waited", sends)
        return ("never waited", sends)

    async def client(url):
        async with websockets.connect(url, max_size=None, compression=None) as ws:
            await ws.send("go")
            await asyncio.sleep(3)  # read nothing meanwhile
            ws.transport.abort()
    _, result, written = run_with(endpoint, client)
    assert result[0] == "waited" and 0 < result[1] < 2000, result
    # frames were written at once until the transport's buffer filled; the one that waited
    # took the ordinary path (the kernel may take more meanwhile, letting a few more go at once)
    assert written[0][1] is True and written[-1][1] is False
