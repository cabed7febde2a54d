"""The WebSocket connection as this server runs it: compressor windows from the
settings, and a way for the channel to drop a connection that cannot even
take its close frame."""
from starlette.websockets import WebSocket

ABORT = "quendal.abort"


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
            self.scope.setdefault("extensions", {})[ABORT] = self._abort
            await super().run_asgi()

        def _abort(self):
            if self.transport is not None:
                self.transport.abort()

    return Protocol


class ChannelSocket(WebSocket):
    """Starlette's WebSocket, plus ``abort``: drop the connection at once."""

    def abort(self):
        abort = (self.scope.get("extensions") or {}).get(ABORT)
        if abort is not None:
            abort()
