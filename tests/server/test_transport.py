"""The server's compression extension writes and reads exactly what the
WebSocket library's own does, frame for frame."""
import pytest

from websockets import exceptions
from websockets.extensions.permessage_deflate import PerMessageDeflate
from websockets.frames import OP_BINARY, OP_CLOSE, OP_CONT, OP_PING, OP_TEXT, Frame

from quendal.server.transport import _deflate_classes

Deflate, DeflateFactory = _deflate_classes()

TEXT = b'{"type": "server_mutation", "components": [{"id": "c1", "n": 1}]}'

MESSAGES = {
    "one text frame, then another": [Frame(OP_TEXT, TEXT), Frame(OP_TEXT, TEXT * 3)],
    "binary": [Frame(OP_BINARY, bytes(range(256)) * 8)],
    "a fragmented message": [Frame(OP_TEXT, TEXT, fin=False), Frame(OP_CONT, TEXT, fin=False),
                             Frame(OP_CONT, b"", fin=True)],
    "control frames pass untouched": [Frame(OP_PING, b"ping"), Frame(OP_TEXT, b"x"),
                                      Frame(OP_CLOSE, b"\x03\xe8")],
    "empty text": [Frame(OP_TEXT, b"")],
}

SETTINGS = [
    # remote_no_context_takeover, local_no_context_takeover, remote bits, local bits
    (False, False, 12, 12),
    (True, True, 15, 15),
    (False, True, 9, 10),
]


def pair(cls, settings):
    return cls(*settings, {"memLevel": 5})


@pytest.mark.parametrize("settings", SETTINGS)
@pytest.mark.parametrize("name", MESSAGES)
def test_frames_are_the_librarys(name, settings):
    ours, theirs = pair(Deflate, settings), pair(PerMessageDeflate, settings)
    sent = []
    for frame in MESSAGES[name]:
        a, b = ours.encode(frame), theirs.encode(frame)
        assert a == b
        sent.append(a)
    # what was written reads back as the library reads it (the peer's windows are ours)
    rsettings = (settings[1], settings[0], settings[3], settings[2])
    ours, theirs = pair(Deflate, rsettings), pair(PerMessageDeflate, rsettings)
    for frame, original in zip(sent, MESSAGES[name]):
        a, b = ours.decode(frame), theirs.decode(frame)
        assert a == b
        assert a.data == original.data and a.rsv1 == original.rsv1


def test_a_frame_over_the_size_limit_is_refused_as_the_library_does():
    writer = pair(PerMessageDeflate, SETTINGS[0])
    frame = writer.encode(Frame(OP_TEXT, b"x" * 10000))
    for cls in (Deflate, PerMessageDeflate):
        with pytest.raises(exceptions.PayloadTooBig):
            pair(cls, SETTINGS[0]).decode(frame, max_size=100)
    with pytest.raises(exceptions.ProtocolError):
        pair(Deflate, SETTINGS[0]).decode(Frame(OP_TEXT, b"not deflate at all", rsv1=True))


def test_the_factory_negotiates_as_the_library_and_hands_out_our_extension():
    factory = DeflateFactory(server_max_window_bits=12, client_max_window_bits=12,
                             compress_settings={"memLevel": 5})
    response, extension = factory.process_request_params(
        [("client_max_window_bits", None)], [])
    assert type(extension) is Deflate
    assert response == [("server_max_window_bits", "12"), ("client_max_window_bits", "12")]
    assert extension.local_max_window_bits == 12 and extension.remote_max_window_bits == 12


def test_short_messages_go_uncompressed_and_the_peer_reads_the_mixed_stream():
    Small, _ = _deflate_classes(min_bytes=100)
    ours = pair(Small, SETTINGS[0])
    reader = pair(PerMessageDeflate, SETTINGS[0])
    messages = [Frame(OP_TEXT, TEXT * 3), Frame(OP_TEXT, TEXT), Frame(OP_BINARY, b"\x00" * 99),
                Frame(OP_TEXT, TEXT * 3),
                # a fragmented message is compressed whatever its size
                Frame(OP_TEXT, b"ab", fin=False), Frame(OP_CONT, b"c", fin=True)]
    sent = [ours.encode(f) for f in messages]
    assert [f.rsv1 for f in sent] == [True, False, False, True, True, False]
    assert sent[1] is messages[1] and sent[2] is messages[2]
    assert len(sent[3].data) < len(sent[0].data)  # the history still holds the first message
    got = [reader.decode(f) for f in sent]
    assert [f.data for f in got] == [f.data for f in messages]


# -- frames in and out: ours against the library's legacy Frame.read / Frame.write

import asyncio  # noqa: E402

from websockets.legacy.framing import Frame as LegacyFrame  # noqa: E402

from quendal.server.transport import _frame_codec  # noqa: E402

read_frame, write_frame = _frame_codec()

WIRE = {
    "short text": [(True, OP_TEXT, b"hi")],
    "125 bytes, the longest one-byte length": [(True, OP_BINARY, b"x" * 125)],
    "a 16-bit length": [(True, OP_TEXT, b"y" * 126), (True, OP_BINARY, bytes(range(256)) * 200)],
    "a 64-bit length, past the one-read size": [(True, OP_BINARY, b"z" * 70000)],
    "empty": [(True, OP_TEXT, b"")],
    "control frames": [(True, OP_PING, b"ping"), (True, OP_CLOSE, b"\x03\xe8bye")],
    "fragments": [(False, OP_TEXT, b"a" * 300), (False, OP_CONT, b"b"), (True, OP_CONT, b"")],
}


def extensions(deflate):
    # a fresh compressor pair per side: the stream's history is part of each frame
    return [Deflate(False, False, 12, 12, {"memLevel": 5})] if deflate else []


def _read_all(read_one, raw):
    async def go():
        reader = asyncio.StreamReader()
        reader.feed_data(raw)
        reader.feed_eof()
        out = []
        while not reader.at_eof():
            out.append(await read_one(reader.readexactly))
        return out
    return asyncio.run(go())


def library_reads(raw, max_size, exts):
    return _read_all(lambda readexactly: LegacyFrame.read(
        readexactly, mask=True, max_size=max_size, extensions=exts), raw)


def we_read(raw, max_size, exts):
    return _read_all(lambda readexactly: read_frame(readexactly, max_size, exts), raw)


@pytest.mark.parametrize("deflate", [False, True])
@pytest.mark.parametrize("name", WIRE)
def test_frames_read_and_written_as_the_library_does(name, deflate):
    # written: the same bytes as the library's unmasked frames
    ours, theirs = [], []
    exts_ours, exts_theirs = extensions(deflate), extensions(deflate)
    for fin, opcode, data in WIRE[name]:
        ours.append(write_frame(fin, opcode, data, exts_ours))
        LegacyFrame(fin, opcode, data).write(theirs.append, mask=False, extensions=exts_theirs)
    assert ours == theirs
    # read: a client's masked frames give the same frames, one after the other
    masked = []
    client = extensions(deflate)
    for fin, opcode, data in WIRE[name]:
        LegacyFrame(fin, opcode, data).write(masked.append, mask=True, extensions=client)
    raw = b"".join(masked)
    assert we_read(raw, None, extensions(deflate)) == library_reads(raw, None, extensions(deflate))
    assert [f.data for f in we_read(raw, None, extensions(deflate))] == [d for *_, d in WIRE[name]]


def _masked(head1, head2_and_length, payload=b"", mask=b"\x01\x02\x03\x04"):
    return bytes([head1]) + head2_and_length + mask + payload


@pytest.mark.parametrize("raw,max_size", [
    (_masked(0x83, b"\x80"), None),                        # opcode 3 is reserved
    (b"\x81\x02hi", None),                                 # a client frame without its mask
    (_masked(0x81, b"\xfe\x01\x00", b"x" * 256), 100),     # over max_size
    (_masked(0xc1, b"\x82", b"hi"), None),                 # RSV1 without the extension
    (_masked(0x09, b"\x80"), None),                        # a fragmented ping
    (_masked(0x81, b"\x85", b"hi"), None),                 # the stream ends inside the payload
])
def test_a_bad_frame_is_refused_with_the_librarys_error(raw, max_size):
    def error(read):
        try:
            read(raw, max_size, [])
        except EOFError as exc:  # the connection fails with 1006 whatever it counted
            return type(exc), None
        except Exception as exc:
            return type(exc), str(exc)
        return None
    theirs = error(library_reads)
    assert theirs is not None and error(we_read) == theirs
