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
