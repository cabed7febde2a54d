"""The Web Audio player: its record, its handle's properties, event setters and commands, and
the relay of an HTTP audio stream."""
import copy
import importlib
import http.server
import sys
import threading
import types

import pytest

import quendal.qd_core as core

# the package binds the name web_audio to the function, so the module comes from importlib
wa_module = importlib.import_module("quendal.qd_ui.web_audio")
web_audio = wa_module.web_audio


@pytest.fixture
def sent(monkeypatch, session):
    """What was handed to send_message / send_binary_message, copied at that moment."""
    log = []

    def send(func, data):
        log.append((func, copy.deepcopy(data)))

    def send_binary(data):
        log.append(("binary", bytes(data)))

    monkeypatch.setattr(core, "send_message", send)  # update_cm's pushes
    monkeypatch.setattr(wa_module, "send_message", send)
    monkeypatch.setattr(wa_module, "send_binary_message", send_binary)
    return log


@pytest.fixture
def converted(monkeypatch):
    calls = []

    def convert(path):
        calls.append(path)
        return f"url:{path}"

    monkeypatch.setattr(wa_module, "convertPath2Url", convert)
    return calls


def record(session, handle):
    return session.components[handle.id]


def pushed(log):
    """The options of each record that update_cm pushed."""
    return [d["components"][0]["content"]["options"] for f, d in log if f == "server_mutation"]


def commands(log):
    return [(f, d) for f, d in log if f != "server_mutation"]


DEFAULT_OPTIONS = {"minimal": True, "showWave": False, "streamMode": False, "streamUrl": "",
                   "visualizerType": "waveform", "visualizerColor": "#1976D2", "visible": True, "src": ""}


def test_a_player_without_arguments(session, converted):
    p = web_audio()
    rec = record(session, p)
    assert rec["type"] == "web_audio"
    assert rec["content"] == {"src": "", "options": DEFAULT_OPTIONS}
    assert list(rec["content"]["options"]) == list(DEFAULT_OPTIONS)
    assert rec["handlers"] == {}
    assert converted == []
    assert type(p).__qualname__ == "web_audio.<locals>.WebAudioProps"
    assert isinstance(p, core.props)
    assert type(web_audio()) is not type(p)
    assert not hasattr(wa_module, "WebAudioProps")


def cb_play():
    pass


def cb_end():
    pass


@pytest.mark.parametrize("kwargs, content_src, options, handlers", [
    # the converted source sits in the options as well, so reading `src` finds it
    ({"src": "a.wav"}, "url:a.wav", {"src": "url:a.wav"}, {}),
    ({"src": None, "stream_url": None}, "", {"src": "", "streamUrl": ""}, {}),
    ({"stream_url": "live"}, "", {"streamUrl": "url:live"}, {}),
    ({"block": True, "label": "x"}, "", {"block": True, "label": "x", "width": "100%"}, {}),
    ({"width": "50%", "block": 1}, "", {"width": "50%", "block": 1}, {}),
    ({"show_wave": False, "showWave": True}, "", {"showWave": True}, {}),
    ({"onplay": None, "onpause": 0, "onerror": "", "onended": cb_end}, "", {}, {"web-audio-ended": cb_end}),
    ({"volume": 0.3, "visible": False}, "", {"volume": 0.3, "visible": False}, {}),
])
def test_creation(session, converted, kwargs, content_src, options, handlers):
    p = web_audio(**kwargs)
    rec = record(session, p)
    assert rec["content"]["src"] == content_src
    expected = dict(DEFAULT_OPTIONS)
    expected.update(options)
    assert rec["content"]["options"] == expected
    # caller options follow the built-in ones, in the order given; an added width comes last
    named = {"src", "stream_url", "show_wave", "onplay", "onpause", "onerror", "onended", "visible"}
    extra = [k for k in kwargs if k not in named and k not in DEFAULT_OPTIONS]
    keys = list(rec["content"]["options"])
    assert keys[:8] == list(DEFAULT_OPTIONS)
    assert [k for k in keys[8:]] == extra + (["width"] if "width" in options and "width" not in kwargs else [])
    assert rec["handlers"] == handlers
    assert p.src == content_src


def test_positional_parameters_and_call_shapes(session, converted):
    p = web_audio("s.wav", False, True, True, "u", "spectrum", "red", None, None, None, None, False)
    o = record(session, p)["content"]["options"]
    assert (o["minimal"], o["showWave"], o["streamMode"], o["streamUrl"], o["visualizerType"],
            o["visualizerColor"], o["visible"]) == (False, True, True, "url:u", "spectrum", "red", False)
    with pytest.raises(TypeError):
        web_audio(*range(13))
    with pytest.raises(TypeError):
        web_audio("a", src="b")


def test_handlers_option_is_the_handlers_dictionary(session, converted):
    earlier = lambda: None  # noqa: E731
    given = {"web-audio-play": earlier}
    p = web_audio(onplay=cb_play, handlers=given)
    rec = record(session, p)
    assert rec["handlers"] is given
    assert given == {"web-audio-play": cb_play}
    assert rec["content"]["options"]["handlers"] is given


def test_a_handlers_option_that_is_no_dictionary_fails_before_registering(session, converted):
    with pytest.raises(TypeError):
        web_audio(onplay=cb_play, handlers=None)
    assert session.components == {}


@pytest.mark.parametrize("prop, value, key, stored", [
    ("stream_mode", "yes", "streamMode", True),
    ("show_wave", 0, "showWave", False),
    ("minimal", [], "minimal", False),
    ("label", 5, "label", "5"),
    ("label", "text", "label", "text"),
    ("stream_url", "live", "streamUrl", "url:live"),
    ("stream_url", None, "streamUrl", ""),
])
def test_property_writes(session, sent, converted, prop, value, key, stored):
    p = web_audio()
    setattr(p, prop, value)
    assert record(session, p)["content"]["options"][key] == stored
    assert getattr(p, prop) == stored
    assert [o[key] for o in pushed(sent)] == [stored]
    assert commands(sent) == []


def test_volume_write_stores_a_float_and_tells_the_player(session, sent):
    p = web_audio()
    p.volume = "0.5"
    assert p.volume == 0.5 and type(p.volume) is float
    assert sent[0][0] == "server_mutation"
    assert commands(sent) == [("call_method", {"cid": p.id, "method": "setVolume", "volume": 0.5})]
    del sent[:]
    with pytest.raises(ValueError):
        p.volume = "loud"
    assert p.volume == 0.5
    assert sent == []


@pytest.mark.parametrize("value, stored, conversions", [("b.wav", "url:b.wav", ["b.wav"]), ("", "", [])])
def test_src_write_pushes_then_reloads(session, sent, converted, value, stored, conversions):
    p = web_audio("a.wav")
    del converted[:]
    p.src = value
    rec = record(session, p)
    assert rec["content"]["src"] == "url:a.wav"
    assert p.src == stored
    assert converted == conversions
    assert [f for f, _ in sent] == ["server_mutation", "call_method"]
    assert pushed(sent)[0]["src"] == stored
    assert sent[1][1] == {"cid": p.id, "method": "reload"}


def test_reads_fall_back_to_their_defaults(session):
    p = web_audio()
    record(session, p)["content"]["options"] = {}
    assert [p.src, p.stream_url, p.stream_mode, p.show_wave, p.volume, p.minimal, p.label] == \
        ["", "", False, False, 1.0, True, ""]


def test_a_dropped_record(session, sent):
    p = web_audio()
    del session.components[p.id]
    with pytest.raises(KeyError):
        p.label
    with pytest.raises(KeyError):
        p.label = "x"
    assert p.on_play(cb_play) is p
    p.play()  # commands need only the id
    assert commands(sent) == [("call_method", {"cid": p.id, "method": "play"})]


def test_event_setters(session, sent):
    p = web_audio()
    rec = record(session, p)
    rec["handlers"] = None
    assert p.on_play(cb_play) is p
    assert rec["handlers"] == {"web-audio-play": cb_play}
    a, b, c, d = (lambda: 1), (lambda: 2), (lambda: 3), (lambda: 4)
    p.on_pause(a).on_stream_start(b).on_ended(c).on_error(d).on_play(a)
    assert rec["handlers"] == {"web-audio-play": a, "web-audio-pause": a, "web-audio-stream-start": b,
                               "web-audio-ended": c, "web-audio-error": d}
    p.on_error("not callable")
    assert rec["handlers"]["web-audio-error"] == "not callable"
    assert sent == []
    with pytest.raises(TypeError):
        p.on_play()


# ------------------------------------------------------------------------------------------
# commands


@pytest.mark.parametrize("call, payload", [  # play, pause and reload: test_audio_players.py
    (lambda p: p.stop(), {"method": "close_stream"}),
    (lambda p: p.close_stream(), {"method": "close_stream"}),
    (lambda p: p.seek(), {"method": "seek", "seconds": 0.0}),
    (lambda p: p.seek(30), {"method": "seek", "seconds": 30.0}),
    (lambda p: p.seek(seconds="2.5"), {"method": "seek", "seconds": 2.5}),
])
def test_playback_commands(session, sent, call, payload):
    p = web_audio(stream_mode=True)
    before = copy.deepcopy(record(session, p)["content"])
    assert call(p) is None
    (func, data), = sent
    assert func == "call_method"
    assert data == {"cid": p.id, **payload}
    assert list(data) == ["cid", *payload]
    assert type(data.get("seconds", 0.0)) is float
    assert record(session, p)["content"] == before


@pytest.mark.parametrize("seconds, error", [("soon", ValueError), (None, TypeError)])
def test_seek_refuses_what_is_no_number(session, sent, seconds, error):
    p = web_audio()
    with pytest.raises(error):
        p.seek(seconds)
    assert sent == []


@pytest.mark.parametrize("value, stored", [(None, ""), ("", ""), ("b.wav", "url:b.wav")])
def test_setSrc(session, sent, converted, value, stored):
    p = web_audio("a.wav")
    p.setSrc(value)
    assert record(session, p)["content"]["src"] == "url:a.wav"
    assert p.src == stored
    assert [f for f, _ in sent] == ["server_mutation", "call_method"]
    assert sent[1][1] == {"cid": p.id, "method": "reload"}
    with pytest.raises(TypeError):
        p.setSrc()


@pytest.mark.parametrize("url, stream_url", [
    ("  http://h/s,,  ", "url:http://h/s"),
    (" `http://h/s` ", "url:http://h/s"),
    # the comma goes only after the backquotes, so the closing one stays
    ("`http://h/s`,", "url:http://h/s`"),
    ("`http://h/s,`", "url:http://h/s"),
    (",,http://h/s", "url:,,http://h/s"),
    (" `` ", ""),
    (12, "url:12"),
])
def test_start_stream_cleans_the_url(session, sent, converted, url, stream_url):
    p = web_audio()
    p.start_stream(url)
    options = record(session, p)["content"]["options"]
    assert (options["streamUrl"], options["streamMode"]) == (stream_url, True)
    assert [f for f, _ in sent] == ["server_mutation", "call_method"]
    assert pushed(sent)[0]["streamUrl"] == stream_url
    assert sent[1][1] == {"cid": p.id, "action": "start_stream", "url": stream_url,
                          "sample_rate": 48000, "channels": 2}
    if stream_url == "":
        assert converted == []


@pytest.mark.parametrize("params, extra", [(None, {}), ({}, {"params": {}}), ({"q": 1}, {"params": {"q": 1}})])
def test_start_stream_payload(session, sent, params, extra):
    p = web_audio()
    p.start_stream("http://h/s", "44100", 1, params)
    data = sent[-1][1]
    assert data == {"cid": p.id, "action": "start_stream", "url": "http://h/s", "sample_rate": "44100",
                    "channels": 1, **extra}


def test_stream_binary_and_metadata(session, sent):
    p = web_audio()
    chunk = bytearray(b"\x01\x02\x03")
    p.stream_binary(chunk)
    p.send_audio_metadata(16000, channels=1)
    assert sent == [("binary", b"\x01\x02\x03"), ("audio_metadata", {"sample_rate": 16000, "channels": 1})]
    with pytest.raises(TypeError):
        p.send_audio_metadata(16000)


def test_stream_writer_makes_a_new_writer_each_time(session):
    p = web_audio()
    a, b = p.stream_writer(), p.stream_writer()
    assert isinstance(a, wa_module.AudioStreamWriter) and a is not b
    assert a._player is p and b._player is p


# ------------------------------------------------------------------------------------------
# stream_from_url


class FakeResponse:
    def __init__(self, blocks, status=200):
        self.blocks, self.status, self.closed = blocks, status, False

    def raise_for_status(self):
        if self.status >= 400:
            raise RuntimeError(f"HTTP {self.status}")

    def iter_content(self, chunk_size):
        assert chunk_size == 4096
        yield from self.blocks

    def close(self):
        self.closed = True


@pytest.fixture
def fake_requests(monkeypatch):
    module = types.ModuleType("requests")
    module.calls = []

    def get(url, **kwargs):
        module.calls.append((url, kwargs))
        return module.response

    module.get = get
    monkeypatch.setitem(sys.modules, "requests", module)
    return module


BODY = bytes(range(256)) * 20


@pytest.mark.parametrize("blocks, kwargs, frames, progress", [
    ([BODY[:4096]], {}, [BODY[44:4096]], [4096]),
    ([BODY[:30], BODY[30:4126]], {}, [BODY[44:4126]], [4126]),
    ([BODY[:44], BODY[44:144]], {}, [BODY[44:144]], [144]),
    ([BODY[:100], b"", BODY[100:107]], {}, [BODY[44:100], BODY[100:107]], [100, 107]),
    ([BODY[:10], BODY[10:17]], {"skip_wav_header": False}, [BODY[:10], BODY[10:17]], [10, 17]),
])
def test_relay_drops_the_header_across_blocks(session, sent, fake_requests, blocks, kwargs, frames, progress):
    fake_requests.response = FakeResponse(blocks)
    got, seen = [], []
    p = web_audio()
    p.stream_from_url("http://h/live", chunk_callback=got.append, progress_callback=seen.append, **kwargs)
    assert fake_requests.calls == [("http://h/live", {"stream": True, "timeout": 300})]
    assert sent[0] == ("audio_metadata", {"sample_rate": 48000, "channels": 2})
    assert [d for f, d in sent[1:]] == frames and all(f == "binary" for f, _ in sent[1:])
    assert got == frames
    assert seen == progress


def test_relay_without_pushing_and_with_falsy_callbacks(session, sent, fake_requests):
    fake_requests.response = FakeResponse([BODY[:50], BODY[50:60]])
    got = []
    p = web_audio()
    p.stream_from_url(" http://h/x ", 8000, 1, True, got.append, 0, False)
    assert fake_requests.calls[0][0] == " http://h/x "  # fetched unchanged
    assert sent == []
    assert got == [BODY[44:50], BODY[50:60]]
    fake_requests.response = FakeResponse([BODY[:50]])
    p.stream_from_url("http://h/x", chunk_callback="", progress_callback=None)
    assert [f for f, _ in sent] == ["audio_metadata", "binary"]


def test_relay_errors(session, sent, fake_requests):
    p = web_audio()
    fake_requests.response = bad = FakeResponse([BODY[:100]], status=503)
    with pytest.raises(RuntimeError, match="503"):
        p.stream_from_url("http://h/x")
    assert [f for f, _ in sent] == ["audio_metadata"]
    assert bad.closed

    del sent[:]
    fake_requests.response = r = FakeResponse([BODY[:100], BODY[100:200]])
    seen = []

    def boom(block):
        raise ValueError("consumer failed")

    with pytest.raises(ValueError, match="consumer failed"):
        p.stream_from_url("http://h/x", chunk_callback=boom, progress_callback=seen.append)
    assert [f for f, _ in sent] == ["audio_metadata", "binary"]  # pushed before the callback ran
    assert seen == []
    assert r.closed


def test_relay_needs_requests(session, sent, monkeypatch):
    monkeypatch.setitem(sys.modules, "requests", None)
    with pytest.raises(ImportError):
        web_audio().stream_from_url("http://h/x")
    assert sent == []


def test_relay_of_a_real_http_body(session, sent):
    wav = b"RIFF" + bytes(40) + bytes(range(256)) * 40 + b"\x07"  # header, PCM, an odd byte at the end

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(wav)))
            self.end_headers()
            self.wfile.write(wav)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        seen = []
        web_audio().stream_from_url(f"http://127.0.0.1:{server.server_port}/a.wav", 16000, 1,
                                    progress_callback=seen.append)
    finally:
        server.shutdown()
        server.server_close()
    frames = [d for f, d in sent if f == "binary"]
    assert b"".join(frames) == wav[44:]
    assert all(len(f) <= 4096 for f in frames)
    assert seen[-1] == len(wav)
    assert sent[0] == ("audio_metadata", {"sample_rate": 16000, "channels": 1})
