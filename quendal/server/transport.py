"""The WebSocket connection as this server runs it: compressor windows from the
settings, and a way for the channel to drop a connection that cannot even
take its close frame."""
from starlette.websockets import WebSocket, WebSocketState

ABORT = "quendal.abort"
PROTOCOL = "quendal.protocol"


def ws_protocol(settings):
    """The WebSocket protocol class uvicorn runs, set up from ``settings``."""
    from uvicorn.protocols.websockets.websockets_impl import WebSocketProtocol
    from websockets.extensions.permessage_deflate import ServerPerMessageDeflateFactory

    bits = settings.ws_deflate_window_bits
    mem_level = settings.ws_deflate_mem_level
    close_timeout = settings.close_timeout

    class Protocol(WebSocketProtocol):
        def __init__(self, config, server_state, _loop=None):
            super().__init__(config, server_state, _loop)
            self.close_timeout = close_timeout
            # The default windows cost every idle tab about 140 kB; a 4 KiB
            # window keeps most of the compression of the frames we send.
            self.available_extensions = [ServerPerMessageDeflateFactory(
                server_max_window_bits=bits, client_max_window_bits=bits,
                compress_settings={"memLevel": mem_level})] if bits else []

        async def run_asgi(self):
            extensions = self.scope.setdefault("extensions", {})
            extensions[ABORT] = self._abort
            extensions[PROTOCOL] = self
            await super().run_asgi()

        def _abort(self):
            if self.transport is not None:
                self.transport.abort()

    return Protocol


class ChannelSocket(WebSocket):
    """Starlette's WebSocket, plus ``abort``: drop the connection at once.

    A frame sent on an open connection goes straight to the WebSocket
    protocol's own ``send``, which is where Starlette's checks, the
    middlewares' send wrappers and uvicorn's ASGI message handling would lead
    it; they cost more than the write itself.  In any other state the frame
    takes that whole way, with its checks and errors."""

    def __init__(self, scope, receive, send):
        super().__init__(scope, receive=receive, send=send)
        self._protocol = (scope.get("extensions") or {}).get(PROTOCOL)

    def _open_protocol(self):
        protocol = self._protocol
        if protocol is None or self.application_state is not WebSocketState.CONNECTED:
            return None
        if protocol.closed_event.is_set() or not protocol.handshake_completed_event.is_set():
            return None
        return protocol

    async def send_text(self, data):
        protocol = self._open_protocol()
        if protocol is None or not isinstance(data, str):
            await super().send_text(data)
        else:
            await protocol.send(data)

    async def send_bytes(self, data):
        protocol = self._open_protocol()
        if protocol is None or not isinstance(data, (bytes, bytearray, memoryview)):
            await super().send_bytes(data)
        else:
            await protocol.send(data)

    def abort(self):
        abort = (self.scope.get("extensions") or {}).get(ABORT)
        if abort is not None:
            abort()
