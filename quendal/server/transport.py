"""The WebSocket connection as this server runs it: compressor windows from the
settings, keep-alive pings spread over their interval, and a way for the
channel to drop a connection that cannot even take its close frame."""
import asyncio
import random
from collections import deque
from functools import partial

from starlette.websockets import WebSocket, WebSocketState
from websockets.frames import OP_BINARY, OP_TEXT

ABORT = "quendal.abort"
CONNECTION = "quendal.connection"  # the connection itself, for ChannelSocket's direct path


def _deflate_classes(min_bytes=0):
    """The compression extension, with frames made directly: the library's
    own ``encode`` and ``decode`` copy each frame twice through
    ``dataclasses.replace``, a good part of what one small frame costs.
    Frames, bytes and negotiation are the library's.

    A message in one frame shorter than ``min_bytes`` is sent as it is, with
    RSV1 unset, as the extension allows for any message; the compressor's
    history then simply does not hold it, and the peer's decoder passes it on
    untouched."""
    import zlib

    from websockets import exceptions, frames
    from websockets.extensions.permessage_deflate import (
        PerMessageDeflate, ServerPerMessageDeflateFactory)

    Frame, CTRL, CONT = frames.Frame, frames.CTRL_OPCODES, frames.OP_CONT
    TAIL = b"\x00\x00\xff\xff"  # the empty block a sync flush ends with

    class Deflate(PerMessageDeflate):
        def decode(self, frame, *, max_size=None):
            if frame.opcode in CTRL:
                return frame
            rsv1 = frame.rsv1
            if frame.opcode is CONT:
                if not self.decode_cont_data:
                    return frame
                if frame.fin:
                    self.decode_cont_data = False
            else:
                if not frame.rsv1:
                    return frame
                rsv1 = False
                if not frame.fin:
                    self.decode_cont_data = True
                if self.remote_no_context_takeover:
                    self.decoder = zlib.decompressobj(wbits=-self.remote_max_window_bits)
            data = frame.data
            if frame.fin:
                data += TAIL
            try:
                data = self.decoder.decompress(data, 0 if max_size is None else max_size)
            except zlib.error as exc:
                raise exceptions.ProtocolError("decompression failed") from exc
            if self.decoder.unconsumed_tail:
                raise exceptions.PayloadTooBig(f"over size limit (? > {max_size} bytes)")
            if frame.fin and self.remote_no_context_takeover:
                del self.decoder
            return Frame(frame.opcode, data, frame.fin, rsv1, frame.rsv2, frame.rsv3)

        def encode(self, frame):
            if frame.opcode in CTRL:
                return frame
            if frame.fin and frame.opcode is not CONT and len(frame.data) < min_bytes:
                return frame
            rsv1 = frame.rsv1
            if frame.opcode is not CONT:
                rsv1 = True
                if self.local_no_context_takeover:
                    self.encoder = zlib.compressobj(
                        wbits=-self.local_max_window_bits, **self.compress_settings)
            data = self.encoder.compress(frame.data) + self.encoder.flush(zlib.Z_SYNC_FLUSH)
            if frame.fin and data.endswith(TAIL):
                data = data[:-4]
            if frame.fin and self.local_no_context_takeover:
                del self.encoder
            return Frame(frame.opcode, data, frame.fin, rsv1, frame.rsv2, frame.rsv3)

    class DeflateFactory(ServerPerMessageDeflateFactory):
        def process_request_params(self, params, accepted_extensions):
            response, extension = super().process_request_params(params, accepted_extensions)
            extension.__class__ = Deflate
            return response, extension

    return Deflate, DeflateFactory


def _frame_codec():
    """A server's frames read and written as the WebSocket library's legacy
    ``Frame.read`` and ``Frame.write`` do, with the same checks in the same
    order and the same errors, in fewer steps: a client frame's mask and
    payload come in one read rather than two, and a frame's bytes are made
    without the library's two frame objects, stream buffer and struct calls
    for each.  Each step counts: every click is one frame in and one or two
    out.  Returns ``(read, write)``: ``await read(readexactly, max_size,
    extensions)`` gives the legacy frame a client sent; ``write(fin, opcode,
    data, extensions)`` the bytes of an unmasked frame."""
    import struct

    from websockets.exceptions import PayloadTooBig, ProtocolError
    from websockets.frames import CTRL_OPCODES, Frame, Opcode
    from websockets.legacy import framing

    apply_mask = framing.apply_mask  # the library's own, compiled where it has it
    Legacy = framing.Frame
    length16, length64 = struct.Struct("!H"), struct.Struct("!Q")
    head16, head64 = struct.Struct("!BBH"), struct.Struct("!BBQ")
    # mask and payload in one read up to this size; a large payload is not copied once more
    joined = 65536

    async def read(readexactly, max_size, extensions):
        head = await readexactly(2)
        head1, head2 = head[0], head[1]
        try:
            opcode = Opcode(head1 & 0b00001111)
        except ValueError as exc:
            raise ProtocolError("invalid opcode") from exc
        if not head2 & 0b10000000:
            raise ProtocolError("incorrect masking")
        length = head2 & 0b01111111
        if length == 126:
            (length,) = length16.unpack(await readexactly(2))
        elif length == 127:
            (length,) = length64.unpack(await readexactly(8))
        if max_size is not None and length > max_size:
            raise PayloadTooBig(f"over size limit ({length} > {max_size} bytes)")
        if length <= joined:
            rest = await readexactly(4 + length)
            data = apply_mask(rest[4:], rest[:4])
        else:
            mask = await readexactly(4)
            data = apply_mask(await readexactly(length), mask)
        frame = Frame(opcode, data, bool(head1 & 0b10000000), bool(head1 & 0b01000000),
                      bool(head1 & 0b00100000), bool(head1 & 0b00010000))
        for extension in reversed(extensions):
            frame = extension.decode(frame, max_size=max_size)
        frame.check()
        return Legacy(frame.fin, frame.opcode, frame.data, frame.rsv1, frame.rsv2, frame.rsv3)

    def write(fin, opcode, data, extensions):
        if type(opcode) is not Opcode:
            opcode = Opcode(opcode)
        frame = Frame(opcode, data, fin)
        if opcode in CTRL_OPCODES:  # a data frame made here has no reserved bit to refuse
            frame.check()
        for extension in extensions:
            frame = extension.encode(frame)
        head1 = ((0b10000000 if frame.fin else 0) | (0b01000000 if frame.rsv1 else 0)
                 | (0b00100000 if frame.rsv2 else 0) | (0b00010000 if frame.rsv3 else 0)
                 | frame.opcode)
        data = frame.data
        length = len(data)
        if length < 126:
            return bytes((head1, length)) + data
        if length < 65536:
            return head16.pack(head1, 126, length) + data
        return head64.pack(head1, 127, length) + data

    return read, write


_ENDED = object()

# Closing handshakes that peers start together begin at most one per CLOSE_SPACING seconds.
CLOSE_SPACING = 0.002


class ClosePacer:
    """Spaces out the answers to peers' close frames.

    Answering one close sets off the longest run of work a connection makes
    in one go: the close frame written, the connection's tasks ended, the
    tab's app torn down, the transport closed, some 400 microseconds here.
    When a thousand tabs close in the same instant (a reload of a busy page,
    a proxy dropping its connections), all of that would land on the loop
    together, and every tab still open would wait behind it for a few
    hundred milliseconds.  So the answers begin ``spacing`` seconds apart:
    one close alone is answered at once, a burst is worked off over the
    next moments, interleaved with the frames of the tabs that stay.  A
    peer that has sent its close frame waits a little longer for the
    answer, well within any close timeout; the closes this server starts
    itself are not spaced."""

    def __init__(self, spacing=CLOSE_SPACING):
        self.spacing = spacing
        self.free_at = 0.0      # loop time from which the next turn may begin
        self.waiting = deque()  # futures of the connections waiting for their turn
        self.timer = None
        self.loop = None

    async def turn(self):
        loop = asyncio.get_running_loop()
        if loop is not self.loop:  # a first turn, or one on a new loop: nothing waits here
            self.loop, self.waiting, self.timer, self.free_at = loop, deque(), None, 0.0
        now = loop.time()
        if not self.waiting and now >= self.free_at:
            self.free_at = now + self.spacing
            return
        # One future each and one timer for the whole queue: a thousand timers set
        # in the same instant would cost the loop more than the answers they space.
        waiter = loop.create_future()
        self.waiting.append(waiter)
        if self.timer is None:
            self.timer = loop.call_at(self.free_at, self._next)
        await waiter

    def _next(self):
        self.timer = None
        while self.waiting:
            waiter = self.waiting.popleft()
            if not waiter.done():  # done: its connection went while it waited
                waiter.set_result(None)
                break
        self.free_at = self.loop.time() + self.spacing
        if self.waiting:
            self.timer = self.loop.call_at(self.free_at, self._next)


def _connection_ended(waiter, _task):
    if not waiter.done():
        waiter.set_result(_ENDED)


def ws_protocol(settings, on_closed=None):
    """The WebSocket protocol class uvicorn runs, set up from ``settings``.
    ``on_closed(protocol)``, when given, is called once a connection has
    ended: its transport is gone and the app has returned."""
    from uvicorn.protocols.websockets.websockets_impl import WebSocketProtocol
    from websockets.exceptions import ConnectionClosed
    from websockets.legacy.protocol import State

    read_frame_bytes, write_frame_bytes = _frame_codec()

    _, ServerPerMessageDeflateFactory = _deflate_classes(settings.ws_compress_min_bytes)

    bits = settings.ws_deflate_window_bits
    mem_level = settings.ws_deflate_mem_level
    close_timeout = settings.close_timeout
    pacer = ClosePacer()

    class Protocol(WebSocketProtocol):
        def __init__(self, config, server_state, _loop=None):
            super().__init__(config, server_state, _loop)
            self.close_timeout = close_timeout
            # The default windows cost every idle tab about 140 kB; a 4 KiB
            # window keeps most of the compression of the frames we send.
            self.available_extensions = [ServerPerMessageDeflateFactory(
                server_max_window_bits=bits, client_max_window_bits=bits,
                compress_settings={"memLevel": mem_level})] if bits else []

        async def keepalive_ping(self):
            """The library's keep-alive, with a random first delay. Its own waits
            the whole interval from the moment a socket opens, so tabs that
            connected together (a reload of many tabs, a page reopened after a
            network drop) ping together at every interval, and thousands of pings
            and pongs land on the loop in the same instant. A random phase within
            the interval spreads them; each socket then keeps the interval, and
            a silent peer is still given up after at most interval + timeout."""
            if self.ping_interval is None:
                return
            try:
                await asyncio.sleep(random.random() * self.ping_interval)
                while True:
                    pong = await self.ping()
                    if self.ping_timeout is not None:
                        try:
                            await asyncio.wait_for(pong, self.ping_timeout)
                        except asyncio.TimeoutError:
                            self.fail_connection(1011, "keepalive ping timeout")
                            break
                    await asyncio.sleep(self.ping_interval)
            except ConnectionClosed:
                pass
            except asyncio.CancelledError:
                # The library cancels this task when the connection closes and nothing awaits
                # it, so it simply ends. Ended by the cancellation, the task would keep the
                # exception, whose traceback holds this frame and so the protocol, which holds
                # the task: a cycle of the whole connection (its buffers and compressor among
                # it) that only a full collector pass frees, and connections' objects are
                # frozen with the tabs (heap.py).
                return
            except Exception:
                self.logger.error("keepalive ping failed", exc_info=True)

        async def read_frame(self, max_size):
            """The library's, in fewer steps (``_frame_codec``)."""
            if self.is_client or self.debug:
                return await super().read_frame(max_size)
            return await read_frame_bytes(self.reader.readexactly, max_size, self.extensions)

        def write_frame_sync(self, fin, opcode, data):
            """The library's, in fewer steps (``_frame_codec``)."""
            if self.is_client or self.debug:
                return super().write_frame_sync(fin, opcode, data)
            self.transport.write(write_frame_bytes(fin, opcode, data, self.extensions))

        async def recv(self):
            """The library's ``recv``, waiting on the one future a message or the
            connection's end completes. The library waits through
            ``asyncio.wait``, whose helper coroutine, callbacks and futures live
            until the tab's next frame, long enough to outlive the young
            collector passes; they then end as cycles only a full pass frees, a
            few hundred thousand objects a minute at thousands of tabs."""
            if self._pop_message_waiter is not None:
                raise RuntimeError("cannot call recv while another coroutine "
                                   "is already waiting for the next message")
            while len(self.messages) <= 0:
                waiter = self.loop.create_future()
                self._pop_message_waiter = waiter
                ended = self.transfer_data_task
                wake = partial(_connection_ended, waiter)
                ended.add_done_callback(wake)
                try:
                    await waiter
                finally:
                    self._pop_message_waiter = None
                    ended.remove_done_callback(wake)
                if waiter.result() is _ENDED and len(self.messages) <= 0:
                    if self.legacy_recv:
                        return None
                    await self.ensure_open()  # raises ConnectionClosed with the close code
            message = self.messages.popleft()
            if self._put_message_waiter is not None:
                self._put_message_waiter.set_result(None)
                self._put_message_waiter = None
            return message

        async def write_close_frame(self, close, data=None):
            """The library's, after this connection's turn (``ClosePacer``) when
            it answers the peer's close frame."""
            if self.close_rcvd is not None and self.state is State.OPEN:
                await pacer.turn()
            await super().write_close_frame(close, data)

        def write_now(self, opcode, data):
            """Writes one whole message frame at once when nothing stands in the
            way: the connection open, no fragmented message being sent, the
            transport taking data without waiting for the peer to read.  The
            checks are those ``send`` makes before it writes (``ensure_open``)
            and after (``drain``, which returns at once then).  True when
            written; False leaves the frame to ``send``, which waits, or raises
            ``ConnectionClosed``, as usual."""
            if (self.state is not State.OPEN or self._paused
                    or self._fragmented_message_waiter is not None
                    or self.transfer_data_task.done() or self.closed_event.is_set()
                    or not self.handshake_completed_event.is_set()):
                return False
            transport = self.transport
            if transport is None or transport.is_closing():
                return False
            reader = self.reader
            if reader is not None and reader.exception() is not None:
                return False
            self.write_frame_sync(True, opcode, data)
            return True

        async def receive_message(self):
            """The next ASGI message of an accepted connection, as ``asgi_receive``
            gives it, without the waits that are over once it is open."""
            if not self.handshake_completed_event.is_set():
                return await self.asgi_receive()
            if self.closed_event.is_set():
                return {"type": "websocket.disconnect", "code": self.close_code or 1006}
            try:
                data = await self.recv()
            except ConnectionClosed as exc:
                self.closed_event.set()
                return {"type": "websocket.disconnect", "code": exc.code}
            if isinstance(data, str):
                return {"type": "websocket.receive", "text": data}
            return {"type": "websocket.receive", "bytes": data}

        async def run_asgi(self):
            extensions = self.scope.setdefault("extensions", {})
            extensions[ABORT] = self._abort
            extensions[CONNECTION] = self
            self._app_state = "running"
            try:
                await super().run_asgi()
            finally:
                self._app_state = "returned"
                self._maybe_ended()

        def connection_lost(self, exc):
            super().connection_lost(exc)
            self._transport_gone = True
            self._maybe_ended()

        _app_state = None        # the app never ran: a handshake that failed or never came
        _transport_gone = False
        _reported = False

        def _maybe_ended(self):
            # Once, when the transport is gone and the app is not running (any more, or ever).
            if on_closed is None or self._reported:
                return
            if self._transport_gone and self._app_state != "running":
                self._reported = True
                on_closed(self)

        def _abort(self):
            if self.transport is not None:
                self.transport.abort()

    return Protocol


class ChannelSocket(WebSocket):
    """Starlette's WebSocket, plus ``abort``: drop the connection at once.

    Once accepted, on our own WebSocket protocol, frames go straight to the
    connection: every click's frame in and its answer out would otherwise
    pass through Starlette's checks, its exception middleware's sender and
    the server's ASGI functions, each a coroutine of its own, a tenth of the
    work of a click.  What those layers check is checked here the same way;
    a frame that cannot be written at once (the peer not reading, the
    connection closing) takes the ordinary path."""

    def __init__(self, scope, receive, send):
        super().__init__(scope, receive=receive, send=send)
        self._connection = (scope.get("extensions") or {}).get(CONNECTION)

    async def receive(self):
        connection = self._connection
        if connection is None or self.client_state is not WebSocketState.CONNECTED:
            return await super().receive()
        message = await connection.receive_message()
        if message["type"] == "websocket.disconnect":
            self.client_state = WebSocketState.DISCONNECTED
        return message

    def send_now(self, frame):
        """Writes ``frame`` (a str is a text frame, bytes a binary one) at once
        when the connection can take it now, as ``send_text`` / ``send_bytes``
        would without waiting; False when it is left to them.  The channel
        sends a frame for which nothing waits this way, without a writer."""
        connection = self._connection
        if connection is None or self.application_state is not WebSocketState.CONNECTED:
            return False
        if isinstance(frame, str):
            return connection.write_now(OP_TEXT, frame.encode("utf-8"))
        if isinstance(frame, (bytes, bytearray, memoryview)):
            return connection.write_now(OP_BINARY, bytes(frame))
        return False

    # Through either method the data's type decides the frame (a str text, bytes binary), as it
    # does on the ordinary path, where the server sends whichever it is handed.
    async def send_text(self, data):
        if not self.send_now(data):
            await super().send_text(data)

    async def send_bytes(self, data):
        if not self.send_now(data):
            await super().send_bytes(data)

    def abort(self):
        abort = (self.scope.get("extensions") or {}).get(ABORT)
        if abort is not None:
            abort()


def http_protocol(settings):
    """The HTTP protocol class uvicorn runs: its own h11 protocol, with a
    deadline for a request's headers.  Uvicorn times out only a connection
    that is idle between requests; one that opens and sends nothing, or
    sends its headers a byte at a time, would be held for as long as it
    likes.  The deadline runs from the connection's opening, and from the
    end of each response, until the next request's headers are complete;
    when it passes, the connection is closed.  The rest of a body still
    arriving after its response (a route that answered without reading it)
    runs against that deadline too: nothing reads it, and a byte now and
    then would otherwise hold the connection for ever."""
    import h11
    from uvicorn.protocols.http.h11_impl import H11Protocol

    timeout = settings.header_timeout

    class Protocol(H11Protocol):
        header_timer = None

        def connection_made(self, transport):
            super().connection_made(transport)
            self._arm()

        def _between_requests(self):
            # no request, or only the body of one already answered
            return self.conn.their_state is h11.IDLE or self.conn.our_state is h11.DONE

        def data_received(self, data):
            super().data_received(data)
            if not self._between_requests():
                self._disarm()

        def on_response_complete(self):
            super().on_response_complete()
            if self._between_requests():
                self._arm()

        def connection_lost(self, exc):
            self._disarm()
            super().connection_lost(exc)

        def _arm(self):
            self._disarm()
            if timeout and timeout > 0 and not self.transport.is_closing():
                self.header_timer = self.loop.call_later(timeout, self._expired)

        def _disarm(self):
            if self.header_timer is not None:
                self.header_timer.cancel()
                self.header_timer = None

        def _expired(self):
            self.header_timer = None
            if self._between_requests() and not self.transport.is_closing():
                self.transport.close()

    return Protocol
